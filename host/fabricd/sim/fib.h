// The routes fabricd-sim programs from route files, in program order, kept
// alike on every device: a change that a device refuses is taken back from
// the devices that had already taken it, so no device holds a route (or a
// version of one) that the list does not record, and a later remove reaches
// every device that holds the route.
#pragma once

#include "fabricd_hal.h"
#include "route_file.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace fabricd_sim {

class route_fib {
public:
    void add_device(hal_backend_t *dev) { devices_.push_back(dev); }

    enum class outcome { added, updated, refused };
    // Programs r on every device, as an update when its prefix is known.  On
    // a refusal, *refused_by (when given) is the index of the device.
    outcome program(const route_spec &r, size_t *refused_by = nullptr);
    // Removes the route programmed last from every device.
    void remove_last();

    size_t size() const { return routes_.size(); }
    const route_spec &at(size_t i) const { return routes_.at(i).spec; }
    const route_spec &back() const { return routes_.back().spec; }
    // Forgets every route; the devices keep them.
    void clear() { routes_.clear(); }

private:
    struct entry {
        route_spec spec;
        std::unique_ptr<route_record> record;
    };
    entry *find(const route_spec &r);

    std::vector<hal_backend_t *> devices_;
    std::vector<entry> routes_;
};

} // namespace fabricd_sim
