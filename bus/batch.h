#pragma once
// Many late-bound calls to one server without waiting for each answer: a batch.
//
//   std::unique_ptr<bus::Batch> batch;
//   bus::Batch::open(application, &batch);            // Application.StartBatch, answered first
//   for (...) batch->invoke(space, addLineId, ole::invoke::kMethod, params);   // sent at once
//   std::vector<bus::BatchResult> results;
//   batch->close(&results);                           // EndBatch; every answer, in the order sent
//
// Calls go over the connection of the application's proxy (the direct one when the attach made it)
// as they are made, at most kInFlight unanswered at a time (the server takes 32 waiting calls of a
// client; past that invoke first reads the oldest answer). Answers are read as they come and kept in
// order; a failed call is one result with its status (and a host exception's fields), the others are
// unaffected. The server serves the batch as one undo step and serves no other client meanwhile; a
// batch that is not closed is closed by the server when this client leaves.
//
// Arguments are encoded when invoke is called (the caller's values may go at once); by-reference
// arguments are refused (nothing would hold the variable until the answer comes). Targets must be
// proxies over the same connection as the application. Single-threaded, like the proxies.

#include "ole/dispatch.h"
#include "ole/status.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace bus {

struct BatchResult {
    BatchResult();
    ~BatchResult();
    BatchResult(BatchResult&& other) noexcept;
    BatchResult& operator=(BatchResult&& other) noexcept;
    BatchResult(const BatchResult&) = delete;
    BatchResult& operator=(const BatchResult&) = delete;

    ole::Status status = ole::status::kOk;
    ole::Variant result{};      // owned; Empty after a failure or when no result was asked for
    ole::ExcepInfo exception{}; // a host exception's fields (status kException)
};

class Batch {
public:
    static constexpr std::size_t kInFlight = 32;
    // Whether the answers carry the members' results: without them the server hands out no objects
    // (an Add... gives nothing to release), and every result is Empty.
    enum class Results { kKeep, kDiscard };

    // Opens a batch on the server of `application` (a proxy of the host's application object).
    // kInvalidArgument for anything but a proxy; the status of StartBatch when the server refuses it.
    static ole::Status open(ole::Dispatch* application, std::unique_ptr<Batch>* out, Results results = Results::kKeep);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // Sends one call; its result will be at the index this returns. A call that cannot be encoded or
    // sent still takes its index, with the failure as its status.
    std::size_t invoke(ole::Dispatch* target, ole::DispId member, std::uint16_t flags, const ole::DispParams& params);
    // How many calls were sent.
    std::size_t size() const;
    // The batch's number, as the server gave it (its call log's records carry it).
    std::int32_t number() const;

    // Ends the batch (EndBatch), waits for every answer and moves them into *results, in order; the
    // status of EndBatch (a transport failure when the server went meanwhile: the calls that were not
    // answered have it too). Once closed the batch takes no more calls.
    ole::Status close(std::vector<BatchResult>* results);

    class Impl;

private:
    explicit Batch(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

} // namespace bus
