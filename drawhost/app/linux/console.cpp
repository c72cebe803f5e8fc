#include "drawhost/app/linux/console.h"

namespace drawhost::app {

namespace {
// The bus's own error name for a request over a limit.
constexpr const char* kLimitsExceeded = "org.freedesktop.DBus.Error.LimitsExceeded";

bus::ControlResult enqueue(objects::HostModel& host, const std::string& text, input::LineUse use) {
    if (auto refusal = host.session().enqueue(text, use)) {
        return bus::ControlResult::error(kLimitsExceeded, std::move(*refusal));
    }
    return bus::ControlResult::ok();
}
} // namespace

std::vector<bus::ControlMethod> consoleMethods(objects::HostModel& host) {
    using bus::ControlMethod;
    using bus::ControlResult;
    // The handlers run inside the bus's dispatch: they only queue, cancel or read, never pump.
    return {
        {"Enqueue", 1, ControlMethod::Returns::kNothing,
         [&host](const std::vector<std::string>& args) { return enqueue(host, args.at(0), input::LineUse::Answer); }},
        {"Command", 1, ControlMethod::Returns::kNothing,
         [&host](const std::vector<std::string>& args) {
             return enqueue(host, args.at(0), input::LineUse::ClientCommand);
         }},
        {"Cancel", 0, ControlMethod::Returns::kNothing,
         [&host](const std::vector<std::string>&) {
             host.session().cancel(input::CancelReason::Console);
             return ControlResult::ok();
         }},
        {"Describe", 0, ControlMethod::Returns::kString,
         [&host](const std::vector<std::string>&) { return ControlResult::ok(host.describe()); }},
    };
}

} // namespace drawhost::app
