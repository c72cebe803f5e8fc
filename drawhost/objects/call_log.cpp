#include "drawhost/objects/call_log.h"

namespace drawhost::objects {

void CallLog::publish(const CallRecord& record) {
    ++m_published;
    m_observers.notify(record);
}

} // namespace drawhost::objects
