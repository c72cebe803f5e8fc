/*
 * Shows a session's running text as a scrolling history plus a prompt label, and turns typed
 * lines, keyword clicks and Esc into answers to that session. Text comes in through append, which
 * moves finished lines to the history and keeps the unfinished rest in m_openLine, the source of
 * the prompt. onRequestChanged expects the prompt to be in m_openLine by then, and rebuilds the
 * keyword buttons. Enter and the buttons both end in the session's submitLine, and neither writes
 * to the history view itself.
 */
#include "drawhost/gui/command_line.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace drawhost::gui {
namespace {

constexpr int kHistoryBlocks = 5000;
constexpr int kRecallLines = 200;

} // namespace

CommandLine::CommandLine(QWidget* parent) : QWidget(parent) {
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_history = new QPlainTextEdit(this);
    m_history->setObjectName(QStringLiteral("commandHistory"));
    m_history->setAccessibleName(tr("Command history"));
    m_history->setReadOnly(true);
    m_history->setMaximumBlockCount(kHistoryBlocks);
    m_history->setFont(fixed);
    // Tab skips the history, but its text can still be clicked, selected and copied.
    m_history->setFocusPolicy(Qt::ClickFocus);
    m_history->setMinimumHeight(QFontMetrics(fixed).lineSpacing() * 3);

    m_prompt = new QLabel(QString::fromLatin1(kIdlePrompt), this);
    m_prompt->setObjectName(QStringLiteral("commandPrompt"));
    m_prompt->setFont(fixed);
    m_input = new QLineEdit(this);
    m_input->setObjectName(QStringLiteral("commandInput"));
    m_input->setAccessibleName(tr("Command input"));
    m_input->setFont(fixed);
    // The filter sees the line's keys before the line does, which is what lets eventFilter take
    // Esc, Delete and the arrows.
    m_input->installEventFilter(this);
    connect(m_input, &QLineEdit::returnPressed, this, &CommandLine::enterLine);

    auto* inputRow = new QHBoxLayout;
    inputRow->setContentsMargins(0, 0, 0, 0);
    inputRow->addWidget(m_prompt);
    inputRow->addWidget(m_input, 1);
    m_keywordRow = new QHBoxLayout;
    m_keywordRow->setContentsMargins(0, 0, 0, 0);
    inputRow->addLayout(m_keywordRow);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(2, 2, 2, 2);
    column->setSpacing(2);
    column->addWidget(m_history, 1);
    column->addLayout(inputRow);
}

void CommandLine::setInputSession(input::InputSession* session) {
    // The old session must stop calling in before its pointer and text are replaced. The recall
    // list is kept across sessions.
    m_historyObserver.unsubscribe();
    m_requestObserver.unsubscribe();
    m_session = session;
    m_history->clear();
    m_openLine.clear();
    if (m_session != nullptr) {
        // The past text is replayed before the current request is handled, so that its prompt
        // already ends m_openLine when onRequestChanged looks for it.
        append(m_session->history());
        m_historyObserver = m_session->onHistory([this](std::string_view text) { append(text); });
        m_requestObserver =
            m_session->onRequest([this](const input::InputRequest* request) { onRequestChanged(request); });
        onRequestChanged(m_session->current());
    } else {
        onRequestChanged(nullptr);
    }
}

void CommandLine::typeText(const QString& text) {
    m_input->setFocus(Qt::OtherFocusReason);
    m_input->insert(text);
}

QList<QWidget*> CommandLine::keywordButtons() const {
    QList<QWidget*> buttons;
    for (int i = 0; i < m_keywordRow->count(); ++i) {
        if (QWidget* w = m_keywordRow->itemAt(i)->widget()) {
            buttons.append(w);
        }
    }
    return buttons;
}

// The text may end in mid-line or hold several lines. With "Com" open, "mand: 5\nNext" puts the
// break at index 10: "Command: 5" goes to the history and "Next" stays open.
void CommandLine::append(std::string_view text) {
    m_openLine += QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    const qsizetype lastBreak = m_openLine.lastIndexOf(QLatin1Char('\n'));
    if (lastBreak >= 0) {
        // The last break is left out because appendPlainText starts a new paragraph by itself.
        m_history->appendPlainText(m_openLine.left(lastBreak));
        m_openLine.remove(0, lastBreak + 1);
        m_history->ensureCursorVisible();
    }
    updatePrompt();
}

void CommandLine::updatePrompt() {
    // The choice rests on the open line alone, not on whether a request waits.
    m_prompt->setText(m_openLine.isEmpty() ? QString::fromLatin1(kIdlePrompt) : m_openLine);
}

void CommandLine::onRequestChanged(const input::InputRequest* request) {
    // A button may be the one whose click led here: let it go once its signal has returned.
    while (QLayoutItem* item = m_keywordRow->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // Deletion waits for the event loop, and a widget taken out of its layout stays
            // visible until then.
            w->hide();
            w->deleteLater();
        }
        // takeAt hands over the layout item, and deleting that does not delete its widget.
        delete item;
    }
    if (request == nullptr) {
        return;
    }
    // A prompt starts its own line: text a client wrote without ending its line ("Distance = 50.00")
    // stays above it. Only the view is split; the session's history keeps the text as it was written.
    const QString prompt = QString::fromStdString(request->prompt());
    // With "Distance = 50.00Command:" open and the prompt "Command:", 24 characters exceed 8, so
    // the first 16 go to the history. Equal lengths mean the prompt already stands alone. An empty
    // prompt is ruled out because every line ends with it, and the whole line would be moved.
    if (!prompt.isEmpty() && m_openLine.size() > prompt.size() && m_openLine.endsWith(prompt)) {
        m_history->appendPlainText(m_openLine.left(m_openLine.size() - prompt.size()));
        m_history->ensureCursorVisible();
        m_openLine = prompt;
        updatePrompt();
    }
    for (const std::string& keyword : request->options().keywords) {
        const QString text = QString::fromStdString(keyword);
        auto* button = new QPushButton(text, this);
        // A click leaves the focus where it was, so typing can go on in the input line.
        button->setFocusPolicy(Qt::NoFocus);
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, [this, text] {
            // Checked at the click, against the session of that moment, as the request may have
            // ended since the button was made.
            if (m_session != nullptr && m_session->current() != nullptr) {
                m_session->submitLine(text.toStdString());
            }
        });
        m_keywordRow->addWidget(button);
    }
}

void CommandLine::enterLine() {
    const QString line = m_input->text();
    // Cleared before submitLine, so that anything the session calls back finds the input empty.
    m_input->clear();
    // Only a repeat of the newest line is skipped: A, A keeps one entry, A, B, A keeps three. An
    // empty line is not recorded but is still submitted.
    if (!line.isEmpty() && (m_recall.isEmpty() || m_recall.back() != line)) {
        m_recall.append(line);
        if (m_recall.size() > kRecallLines) {
            m_recall.removeFirst();
        }
    }
    // One past the newest entry, so the first Up recalls the line just entered.
    m_recallIndex = static_cast<int>(m_recall.size());
    if (m_session != nullptr) {
        m_session->submitLine(line.toStdString());
    }
}

bool CommandLine::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_input && event->type() == QEvent::ShortcutOverride && m_input->text().isEmpty()) {
        // With nothing typed, undo and redo are the drawing's: left unaccepted, the keys reach the
        // window's Edit commands instead of the line's own text undo.
        const auto* key = static_cast<QKeyEvent*>(event);
        // The platform's own undo and redo keys differ, so Ctrl+Y and Ctrl+Shift+Z are named as
        // well and work everywhere.
        if (key->matches(QKeySequence::Undo) || key->matches(QKeySequence::Redo) ||
            key->keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_Y) ||
            key->keyCombination() == QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_Z)) {
            return true;
        }
    }
    if (watched == m_input && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Escape:
            m_input->clear();
            if (m_session != nullptr) {
                m_session->cancel(input::CancelReason::Escape);
            }
            // Emitted after the cancel, and also when there is no session.
            emit escaped();
            return true;
        case Qt::Key_Delete:
            if (!m_input->text().isEmpty()) {
                break; // the line's own
            }
            emit deleteOnEmptyLine();
            return true;
        case Qt::Key_Up:
            // With three entries the index goes 3, 2, 1, 0 and then stays on the oldest.
            if (m_recallIndex > 0) {
                m_input->setText(m_recall.at(--m_recallIndex));
            }
            return true;
        case Qt::Key_Down:
            if (m_recallIndex + 1 < m_recall.size()) {
                m_input->setText(m_recall.at(++m_recallIndex));
            } else {
                // Going past the newest entry returns to the resting index and an empty line.
                m_recallIndex = static_cast<int>(m_recall.size());
                m_input->clear();
            }
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace drawhost::gui
