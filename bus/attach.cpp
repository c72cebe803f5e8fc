#include "bus/attach.h"

#include "bus/internal.h"
#include "bus/registry.h"
#include "bus/running.h"
#include "bus/ssh_link.h"

namespace bus {

ole::Status attachRunningObject(std::string_view progId, ole::Dispatch** out) {
    if (out == nullptr) {
        return ole::status::kPointer;
    }
    *out = nullptr;
    ole::Guid classId;
    // Through ssh the registration read is the remote user's, the host's own.
    detail::SshLink* link = detail::remoteLink();
    ole::Status status = link != nullptr ? link->classId(progId, &classId) : classIdFromProgId(progId, &classId);
    if (ole::failed(status)) {
        return status;
    }
    ole::Unknown* object = nullptr;
    status = getActiveObject(classId, &object);
    if (ole::failed(status)) {
        return status;
    }
    void* dispatch = nullptr;
    status = object->queryInterface(ole::kDispatchInterfaceId, &dispatch);
    // The basic interface goes, whether the query succeeded or not.
    object->release();
    if (ole::failed(status)) {
        return status;
    }
    *out = static_cast<ole::Dispatch*>(dispatch);
    return ole::status::kOk;
}

} // namespace bus
