/*
 * Constructing the recorder swaps it in through installMessageBoxes and destroying it puts the
 * earlier boxes back, so nested recorders must be destroyed in reverse order of creation.
 */
#pragma once
// Stands in for the toolkit's boxes while it lives: records every box asked for and answers at once.

#include "ui/boxes.h"

#include <string>
#include <vector>

class RecordingBoxes final : public ui::MessageBoxes {
public:
    RecordingBoxes() : m_previous(ui::installMessageBoxes(this)) {}
    ~RecordingBoxes() override { ui::installMessageBoxes(m_previous); }
    RecordingBoxes(const RecordingBoxes&) = delete;
    RecordingBoxes& operator=(const RecordingBoxes&) = delete;

    int show(const ui::BoxRequest& request) override {
        requests.push_back(request);
        // Other kinds answer OK; a confirmation answers No until the test changes
        // confirmationAnswer.
        return request.kind == ui::BoxKind::Confirmation ? confirmationAnswer : ui::kIdOk;
    }

    std::vector<std::string> errorTexts() const {
        std::vector<std::string> texts;
        for (const auto& r : requests) {
            // Filters by kind, keeping the order in which the boxes were asked for.
            if (r.kind == ui::BoxKind::Error) {
                texts.push_back(r.text);
            }
        }
        return texts;
    }

    std::vector<ui::BoxRequest> requests;
    int confirmationAnswer = ui::kIdNo;

private:
    ui::MessageBoxes* m_previous;
};
