/*
 * Passes each published record to the subscribed observers, synchronously and in subscription
 * order.
 */
#include "drawhost/objects/call_log.h"

namespace drawhost::objects {

CallLog::ObserverId CallLog::subscribe(Observer observer) {
    const ObserverId id = m_nextObserver++;
    m_observers.emplace_back(id, std::move(observer));
    return id;
}

void CallLog::unsubscribe(ObserverId id) {
    std::erase_if(m_observers, [id](const auto& entry) { return entry.first == id; });
}

void CallLog::publish(const CallRecord& record) {
    ++m_published;
    // Iterating a copy lets an observer subscribe or unsubscribe from inside its call; the change
    // counts from the next publish.
    const auto observers = m_observers;
    for (const auto& [id, observer] : observers) {
        observer(record);
    }
}

} // namespace drawhost::objects
