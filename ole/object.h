#pragma once
// Helpers for implementing and holding reference-counted objects.

#include "ole/dispatch.h"
#include "ole/live.h"

#include <atomic>
#include <cstdint>
#include <utility>

namespace ole {

// Implements the reference counting and interface query of a dispatch object; counted in liveCounts().
// Starts with one reference, owned by whoever created it.
template <class Interface = Dispatch>
class RefCounted : public Interface {
public:
    RefCounted() { detail::countObject(+1); }
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

    Status queryInterface(const Guid& iid, void** object) override {
        if (object == nullptr) {
            return status::kPointer;
        }
        if (iid == kUnknownInterfaceId || iid == kDispatchInterfaceId) {
            *object = static_cast<Interface*>(this);
            this->addRef();
            return status::kOk;
        }
        *object = nullptr;
        return status::kNoInterface;
    }
    std::uint32_t addRef() override { return ++m_refs; }
    std::uint32_t release() override {
        const std::uint32_t left = --m_refs;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    std::uint32_t referenceCount() const { return m_refs; }

protected:
    ~RefCounted() override { detail::countObject(-1); }

private:
    std::atomic<std::uint32_t> m_refs{1};
};

// Owns one reference to an object.
template <class T>
class Ref {
public:
    Ref() = default;
    // Takes over a reference the caller already owns.
    static Ref adopt(T* object) {
        Ref r;
        r.m_object = object;
        return r;
    }
    // Adds a reference of its own.
    static Ref share(T* object) {
        if (object != nullptr) {
            object->addRef();
        }
        return adopt(object);
    }
    Ref(const Ref& other) : m_object(other.m_object) {
        if (m_object != nullptr) {
            m_object->addRef();
        }
    }
    Ref(Ref&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    Ref& operator=(Ref other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~Ref() { reset(); }

    void reset() {
        if (auto* o = std::exchange(m_object, nullptr)) {
            o->release();
        }
    }
    // Gives the reference up to the caller.
    T* detach() { return std::exchange(m_object, nullptr); }
    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};

} // namespace ole
