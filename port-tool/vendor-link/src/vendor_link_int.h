/* Internal view of the vendor link layer, for its tests. */
#ifndef VENDOR_LINK_INT_H
#define VENDOR_LINK_INT_H

#include <stddef.h>

namespace vendor_link {

// Number of link objects whose unit state the layer currently keeps.  Each
// entry must go when libnl releases its link, or a later object at the same
// address would inherit a stale unit.
size_t tracked_links() noexcept;

} // namespace vendor_link

#endif
