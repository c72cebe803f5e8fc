#pragma once
// The command line under the canvas: the history of prompts and answers above, one input line below
// with the current prompt in front of it, and a button per keyword of the waiting request.
//
// The history shows every completed line of the session's history; the line still open (the prompt the
// session wrote last) stands in front of the input instead, alone: what was written before it on the same
// line is shown as a line of its own. A line typed and entered goes to the session
// exactly as a script line would; Esc cancels; Up and Down recall earlier lines. With the line empty,
// the undo and redo keys go to the window (the drawing's undo), not to the line.

#include "drawhost/input/session.h"

#include <QStringList>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace drawhost::gui {

class CommandLine : public QWidget {
    Q_OBJECT

public:
    // Shown in front of the input while no request waits.
    static constexpr const char* kIdlePrompt = "Command:";

    explicit CommandLine(QWidget* parent = nullptr);
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    // The session to show and to feed; null for none. It must outlive this widget or be replaced first.
    void setInputSession(input::InputSession* session);

    // Puts text typed elsewhere (on the canvas) into the input line and gives it the focus.
    void typeText(const QString& text);

    QPlainTextEdit* historyView() const { return m_history; }
    QLabel* promptLabel() const { return m_prompt; }
    QLineEdit* inputLine() const { return m_input; }
    // The keyword buttons now shown, in the order declared.
    QList<QWidget*> keywordButtons() const;

signals:
    void escaped();           // Esc on the input line (besides cancelling the request)
    void deleteOnEmptyLine(); // Delete with nothing typed: the selection's erasure at Command:

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void append(std::string_view text);
    void onRequestChanged(const input::InputRequest* request);
    void enterLine();
    void updatePrompt();

    QPlainTextEdit* m_history = nullptr;
    QLabel* m_prompt = nullptr;
    QLineEdit* m_input = nullptr;
    QHBoxLayout* m_keywordRow = nullptr;
    input::InputSession* m_session = nullptr;
    QString m_openLine; // the history's last line, not yet ended
    QStringList m_recall;
    int m_recallIndex = 0;
    // Last, so they go first.
    model::Subscription m_historyObserver;
    model::Subscription m_requestObserver;
};

} // namespace drawhost::gui
