#pragma once
// A list of callbacks told of one kind of change, and the subscription that keeps one callback on it.
// The subscription takes its callback off when it goes, so an observer that holds its subscriptions as
// members needs no destructor of its own; either side may go first. A callback may subscribe or
// unsubscribe (itself or another) while it is told: one unsubscribed then is not told again, not even
// later in the same round; one subscribed then is told from the next round on.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace drawhost::model {

namespace detail {
// What a subscription needs of its list, whatever the callbacks take.
class ObserverList {
public:
    ObserverList() = default;
    ObserverList(const ObserverList&) = delete;
    ObserverList& operator=(const ObserverList&) = delete;
    ObserverList(ObserverList&&) = delete;
    ObserverList& operator=(ObserverList&&) = delete;
    virtual void remove(std::uint64_t id) = 0;

protected:
    ~ObserverList() = default;
};
} // namespace detail

class Subscription {
public:
    Subscription() = default;
    ~Subscription() { unsubscribe(); }
    Subscription(Subscription&& other) noexcept : m_list(std::move(other.m_list)), m_id(std::exchange(other.m_id, 0)) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            unsubscribe();
            m_list = std::move(other.m_list);
            m_id = std::exchange(other.m_id, 0);
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

    void unsubscribe() {
        if (const auto list = m_list.lock()) {
            list->remove(m_id);
        }
        m_list.reset();
        m_id = 0;
    }

private:
    template <typename... Args>
    friend class Observers;
    Subscription(std::weak_ptr<detail::ObserverList> list, std::uint64_t id) : m_list(std::move(list)), m_id(id) {}

    std::weak_ptr<detail::ObserverList> m_list;
    std::uint64_t m_id = 0;
};

template <typename... Args>
class Observers {
public:
    using Callback = std::function<void(Args...)>;

    Observers() : m_list(std::make_shared<List>()) {}
    Observers(const Observers&) = delete;
    Observers& operator=(const Observers&) = delete;
    Observers(Observers&&) = delete;
    Observers& operator=(Observers&&) = delete;
    ~Observers() = default;

    [[nodiscard]] Subscription subscribe(Callback callback) {
        const std::uint64_t id = m_list->next++;
        m_list->entries.push_back(std::make_shared<Entry>(Entry{id, true, std::move(callback)}));
        return Subscription(m_list, id);
    }

    bool empty() const { return m_list->entries.empty(); }

    void notify(Args... args) const {
        if (m_list->entries.empty()) {
            return;
        }
        // The entries of this round, held so a callback that unsubscribes itself is not destroyed
        // while it runs.
        const auto round = m_list->entries;
        for (const auto& entry : round) {
            if (entry->live) {
                entry->callback(args...);
            }
        }
    }

private:
    struct Entry {
        std::uint64_t id = 0;
        bool live = true;
        Callback callback;
    };
    class List final : public detail::ObserverList {
    public:
        void remove(std::uint64_t id) override {
            std::erase_if(entries, [id](const std::shared_ptr<Entry>& entry) {
                if (entry->id != id) {
                    return false;
                }
                entry->live = false;
                return true;
            });
        }
        std::vector<std::shared_ptr<Entry>> entries;
        std::uint64_t next = 1;
    };

    std::shared_ptr<List> m_list;
};

} // namespace drawhost::model
