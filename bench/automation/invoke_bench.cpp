// What the call form costs on the client's side, measured against the bare dispatch invoke it wraps:
// the lookup on every call, the argument list, the strings made for the call and the result delivery.

#include "automation/invoke.h"
#include "automation/value.h"

#include "host/call_sites.h"
#include "host/uautocad.h"
#include "ole/object.h"

#include <benchmark/benchmark.h>

namespace {

// Answers every lookup with id 1 and every invoke with a copy of a fixed result.
class Answering : public ole::RefCounted<ole::Dispatch> {
public:
    explicit Answering(automation::AutomationValue result) : m_result(std::move(result)) {}
    // Writes only the first id, so it answers a lookup of a single name; an array of several names
    // would leave the other ids unset.
    ole::Status getIDsOfNames(const ole::Guid&, const ole::OleChar* const*, std::uint32_t, ole::LocaleId,
                              ole::DispId* ids) override {
        ids[0] = 1;
        return ole::status::kOk;
    }
    // A caller that passes no result pointer gets success without a copy. Otherwise the copy is
    // part of the measured time: an integer costs a few bytes, a point a duplicated array that the
    // caller must release.
    ole::Status invoke(ole::DispId, const ole::Guid&, ole::LocaleId, std::uint16_t, ole::DispParams& params,
                       ole::Variant* result, ole::ExcepInfo*, std::uint32_t*) override {
        benchmark::DoNotOptimize(params.args);
        return result == nullptr ? ole::status::kOk : ole::variantCopy(*result, m_result.variant());
    }

private:
    automation::AutomationValue m_result;
};

void bareInvokeCount(benchmark::State& state) {
    auto* host = new Answering(automation::AutomationValue::fromInt32(3));
    for (auto _ : state) {
        ole::Variant result;
        ole::variantInit(result);
        ole::DispParams none;
        ole::ExcepInfo info;
        host->invoke(1, ole::kNullId, 0, 3, none, &result, &info, nullptr);
        benchmark::DoNotOptimize(result.i4);
    }
    // Gives up the reference that `new` started with; nothing else holds the object here, so this
    // destroys it.
    host->release();
}
BENCHMARK(bareInvokeCount);

void invokeByNameCount(benchmark::State& state) {
    auto* host = new Answering(automation::AutomationValue::fromInt32(3));
    const auto target = automation::AutomationValue::fromObject(host);
    automation::AutomationValue count;
    for (auto _ : state) {
        automation::InvokeByName(&count, target, calls::kCount);
        benchmark::DoNotOptimize(count.variant().i4);
    }
    // `target` holds a reference of its own, so the object outlives this release and goes when
    // `target` is destroyed.
    host->release();
}
BENCHMARK(invokeByNameCount);

void bareInvokeGetPoint(benchmark::State& state) {
    auto* host = new Answering(UAutoCAD::MakePoint3D(1, 2, 0));
    for (auto _ : state) {
        // Arguments stand last first, as automation's dispatch convention has it: the prompt in
        // args[0] is the final argument, the omitted one in args[1] comes before it.
        ole::Variant args[2];
        ole::variantInit(args[0]);
        args[0].vt = ole::vt::kString;
        // Allocated inside the timed loop because the call form also makes its automation string
        // anew for each call.
        args[0].str = ole::allocStringUtf8("Укажите первую точку: ");
        args[1] = ole::missingArgument();
        ole::DispParams params;
        params.args = args;
        params.argCount = 2;
        ole::Variant result;
        ole::variantInit(result);
        ole::ExcepInfo info;
        host->invoke(1, ole::kNullId, 0, 1, params, &result, &info, nullptr);
        // The result owns its own copy of the point array, so skipping this would leak one array
        // per iteration; the integer in bareInvokeCount owns nothing and needs no clearing.
        ole::variantClear(result);
        ole::variantClear(args[0]);
    }
    host->release();
}
BENCHMARK(bareInvokeGetPoint);

void invokeByNameGetPoint(benchmark::State& state) {
    auto* host = new Answering(UAutoCAD::MakePoint3D(1, 2, 0));
    const auto target = automation::AutomationValue::fromObject(host);
    automation::AutomationValue point;
    for (auto _ : state) {
        // The prompt starts as 8-bit text and is converted for the host during the call, the
        // counterpart of allocStringUtf8 in bareInvokeGetPoint.
        automation::InvokeByName(&point, target, calls::kGetPointMissingBase, {"Укажите первую точку: "});
    }
    host->release();
}
BENCHMARK(invokeByNameGetPoint);

} // namespace

BENCHMARK_MAIN();
