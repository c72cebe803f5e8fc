#pragma once
// Owning handles for sd-bus objects: a handle takes over one reference the moment the object is made
// (or shares one it is given) and drops it exactly once; moving passes the reference on.

#include <systemd/sd-bus.h>

#include <utility>

namespace bus {

template <typename T, T* (*Ref)(T*), T* (*Unref)(T*)>
class Handle {
public:
    Handle() = default;
    // Takes over a reference the caller owns (nullptr is an empty handle).
    explicit Handle(T* adopted) : m_object(adopted) {}
    // Takes a reference of its own to `object`.
    static Handle share(T* object) { return Handle(object != nullptr ? Ref(object) : nullptr); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            m_object = std::exchange(other.m_object, nullptr);
        }
        return *this;
    }
    ~Handle() { reset(); }

    T* get() const { return m_object; }
    // For the out-parameters of the C API: the handle is emptied and the new reference lands in it.
    T** out() {
        reset();
        return &m_object;
    }
    explicit operator bool() const { return m_object != nullptr; }
    void reset() {
        if (m_object != nullptr) {
            Unref(std::exchange(m_object, nullptr));
        }
    }

private:
    T* m_object = nullptr;
};

using Message = Handle<sd_bus_message, sd_bus_message_ref, sd_bus_message_unref>;
using Slot = Handle<sd_bus_slot, sd_bus_slot_ref, sd_bus_slot_unref>;
// A connection someone else made and closes: only our reference is dropped.
using SharedBus = Handle<sd_bus, sd_bus_ref, sd_bus_unref>;
// A connection this side made and alone closes: dropping it closes it (its fds with it). A message
// kept elsewhere still holds the object, not the connection.
using OwnedBus = Handle<sd_bus, sd_bus_ref, sd_bus_close_unref>;

} // namespace bus
