#pragma once
// Stands in for the toolkit's boxes: records every box and answers it, confirmations from a queue.

#include "ui/boxes.h"

#include "testsupport/recording_dispatch.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <deque>
#include <vector>

namespace scenarios {

// Records every box with the number of host requests made before it, and answers it.
class AnsweringBoxes final : public ui::MessageBoxes {
public:
    struct Shown {
        ui::BoxRequest request;
        std::size_t requestsBefore;
    };

    // With a log, each box notes how many requests the host had received when it was shown.
    explicit AnsweringBoxes(const testsupport::CallLog* log = nullptr) : m_log(log) {}

    int show(const ui::BoxRequest& request) override {
        shown.push_back({request, m_log != nullptr ? m_log->calls.size() : 0});
        if (request.kind != ui::BoxKind::Confirmation) {
            return ui::kIdOk;
        }
        if (confirmations.empty()) {
            ADD_FAILURE() << "unexpected question: " << request.text;
            return ui::kIdNo;
        }
        const int answer = confirmations.front();
        confirmations.pop_front();
        return answer;
    }

    std::vector<Shown> shown;
    // The answers of the confirmation boxes, in order.
    std::deque<int> confirmations;

private:
    const testsupport::CallLog* m_log;
};

} // namespace scenarios
