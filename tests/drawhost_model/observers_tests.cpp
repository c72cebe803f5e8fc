// The observer list: who is told after a callback changes the list while it is told, and subscriptions
// that outlive their list or move.
#include "drawhost/model/observers.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace drawhost::model {
namespace {

// Three observers A, B, C; A does `act` the first time it is told, then writes its name (from its own
// captured state, so a callback destroyed while it runs shows under the sanitizers).
struct Fixture {
    Observers<std::string&> source;
    Subscription a, b, c, d, held;

    Subscription named(const std::string& name, std::function<void(Fixture&)> act = {}) {
        auto once = std::make_shared<std::function<void(Fixture&)>>(std::move(act));
        return source.subscribe([this, name, once](std::string& log) {
            if (*once) {
                std::exchange(*once, {})(*this);
            }
            log += name;
        });
    }
    std::string tellTwice() {
        std::string log;
        source.notify(log);
        log += '|';
        source.notify(log);
        return log;
    }
};

struct ChangeWhileTold {
    const char* name;
    std::function<void(Fixture&)> act;
    const char* told; // both rounds, split by '|'
};

TEST(ObserversTest, ACallbackMayChangeTheListWhileItIsTold) {
    const ChangeWhileTold cases[] = {
        {"nothing", [](Fixture&) {}, "ABC|ABC"},
        {"unsubscribes itself", [](Fixture& f) { f.a.unsubscribe(); }, "ABC|BC"},
        {"drops its own subscription", [](Fixture& f) { f.a = Subscription(); }, "ABC|BC"},
        {"unsubscribes a later one", [](Fixture& f) { f.b.unsubscribe(); }, "AC|AC"},
        {"unsubscribes the last", [](Fixture& f) { f.c.unsubscribe(); }, "AB|AB"},
        {"unsubscribes everyone",
         [](Fixture& f) {
             f.a.unsubscribe();
             f.b.unsubscribe();
             f.c.unsubscribe();
         },
         "A|"},
        {"subscribes another", [](Fixture& f) { f.d = f.named("D"); }, "ABC|ABCD"},
        {"moves one elsewhere", [](Fixture& f) { f.held = std::move(f.b); }, "ABC|ABC"},
        {"moves one over another", [](Fixture& f) { f.b = std::move(f.c); }, "AC|AC"},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        Fixture f;
        f.a = f.named("A", row.act);
        f.b = f.named("B");
        f.c = f.named("C");
        EXPECT_EQ(f.tellTwice(), row.told);
    }
}

TEST(ObserversTest, ASubscriptionHoldsItsCallbackOnlyWhileItLives) {
    Fixture f;
    std::optional<Subscription> scoped(f.named("A"));
    f.b = f.named("B");
    Subscription moved = f.named("C");
    Subscription target = std::move(moved);
    EXPECT_EQ(f.tellTwice(), "ABC|ABC");
    scoped.reset();
    EXPECT_EQ(f.tellTwice(), "BC|BC");
    target.unsubscribe();
    target.unsubscribe();
    EXPECT_EQ(f.tellTwice(), "B|B");
    EXPECT_FALSE(f.source.empty());
    f.b.unsubscribe();
    EXPECT_TRUE(f.source.empty());
}

TEST(ObserversTest, ASubscriptionMayOutliveItsList) {
    Subscription kept;
    Subscription other;
    {
        Observers<> source;
        int told = 0;
        kept = source.subscribe([&told] { ++told; });
        other = source.subscribe([&told] { ++told; });
        source.notify();
        EXPECT_EQ(told, 2);
    }
    other = Subscription();
    kept.unsubscribe(); // the list is gone: nothing to take off, nothing touched
}

} // namespace
} // namespace drawhost::model
