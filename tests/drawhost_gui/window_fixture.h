#pragma once
// What the window tests share: dialogs that ask nobody, an input loop that plays a person's steps, and
// a mouse move as the window system sends it.

#include "drawhost/gui/dialogs.h"
#include "drawhost/input/session.h"

#include <QApplication>
#include <QMouseEvent>
#include <QtTest>

#include <deque>
#include <functional>
#include <utility>

namespace drawhost::testing {

// Answers every question with `saveChanges` and nothing else; an error shown fails the test where the
// test says so (otherwise it is dropped, as for tests that provoke one).
class NoDialogs final : public gui::Dialogs {
public:
    explicit NoDialogs(gui::SaveChanges saveChanges = gui::SaveChanges::Cancel, bool errorsFail = false)
        : m_saveChanges(saveChanges), m_errorsFail(errorsFail) {}
    gui::SaveChanges askSaveChanges(QWidget*, const QString&) override { return m_saveChanges; }
    bool offerSaveAs(QWidget*, const QString&, const QStringList&) override { return false; }
    QString askOpenPath(QWidget*) override { return {}; }
    QString askSavePath(QWidget*, const QString&, const QString&) override { return {}; }
    void showError(QWidget*, const QString&, const QString& text) override {
        if (m_errorsFail) {
            QFAIL(qPrintable(text));
        }
    }

private:
    gui::SaveChanges m_saveChanges;
    bool m_errorsFail;
};

// Runs the test's steps while a request waits, one at a time, as a person would act; when they run out
// the request is cancelled, so a test that misses its answer fails instead of hanging.
class ScriptedLoop final : public input::InputLoop {
public:
    input::InputSession* session = nullptr;
    std::deque<std::function<void()>> steps;
    void runUntil(const std::function<bool()>& finished) override {
        while (!finished() && !steps.empty()) {
            auto step = std::move(steps.front());
            steps.pop_front();
            step();
        }
        if (!finished() && session != nullptr) {
            session->cancel(input::CancelReason::InputRanOut);
        }
    }
    void wake() override {}
};

inline void moveTo(QWidget* w, QPoint pos, Qt::MouseButtons held = Qt::NoButton,
                   Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QMouseEvent move(QEvent::MouseMove, QPointF(pos), QPointF(w->mapToGlobal(pos)), Qt::NoButton, held, modifiers);
    QApplication::sendEvent(w, &move);
}

} // namespace drawhost::testing
