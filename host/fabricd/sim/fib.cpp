/*
 * Applies route changes to the devices in the order they were added; an add or update enters the
 * list only once every device has accepted it. The work goes through call, which picks a backend
 * operation by slot number, and program takes a nonzero result as accepted. The record built from
 * a spec is kept in its entry, because rollback and removal hand it to the devices again.
 */
#include "fib.h"

#include <cstring>

namespace fabricd_sim {

namespace {

int call(hal_backend_t *dev, unsigned slot, const hal_route_t *route)
{
    return reinterpret_cast<hal_route_op_fn>(dev->ops->slot[slot].fn)(dev, route);
}

} // namespace

route_fib::entry *route_fib::find(const route_spec &r)
{
    for (entry &e : routes_)
        if (e.spec.family == r.family && e.spec.prefix_len == r.prefix_len &&
            std::memcmp(e.spec.dest, r.dest, sizeof r.dest) == 0)
            return &e;
    return nullptr;
}

route_fib::outcome route_fib::program(const route_spec &r, size_t *refused_by)
{
    entry *known = find(r);
    auto record = std::make_unique<route_record>(r);
    const unsigned slot = known ? HAL_OP_UPDATE_ROUTE : HAL_OP_ADD_ROUTE;
    // A refusal by device 2 undoes devices 0 and 1; device 2 itself gets no further call.
    for (size_t d = 0; d < devices_.size(); ++d) {
        if (call(devices_[d], slot, record->get()))
            continue;
        // Take the change back where it was made: an update by the version
        // the list records, an add by removing exactly what was added.
        for (size_t k = 0; k < d; ++k) {
            if (known)
                call(devices_[k], HAL_OP_UPDATE_ROUTE, known->record->get());
            else
                call(devices_[k], HAL_OP_REMOVE_ROUTE, record->get());
        }
        if (refused_by)
            *refused_by = d;
        return outcome::refused;
    }
    // known still points into routes_, since nothing has been added or erased since find.
    if (known) {
        known->spec = r;
        known->record = std::move(record);
        return outcome::updated;
    }
    routes_.push_back({r, std::move(record)});
    return outcome::added;
}

void route_fib::remove_last()
{
    if (routes_.empty())
        return;
    for (hal_backend_t *dev : devices_)
        call(dev, HAL_OP_REMOVE_ROUTE, routes_.back().record->get());
    routes_.pop_back();
}

} // namespace fabricd_sim
