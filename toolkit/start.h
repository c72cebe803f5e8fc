#pragma once
// What both Qt programs do alike as they start: say in one sentence that no window can be shown (where
// Qt would abort with a message of its own and a core dump), and load Qt's own translations so that
// its standard dialogs and buttons follow the user's language.

#include <QLocale>
#include <QtGlobal>

#include <optional>
#include <string>

class QCoreApplication;

namespace toolkit {

// Why no window can be shown: nothing names a display, or the window system named did not start.
enum class DisplayProblem { NoneNamed, PlatformFailed };

// NoneNamed when neither DISPLAY nor WAYLAND_DISPLAY is set and no platform is chosen (QT_QPA_PLATFORM or
// a -platform option, given as `platformOption`); nullopt otherwise. Looked at before a QGuiApplication
// is made.
std::optional<DisplayProblem> missingDisplay(const std::optional<std::string>& platformOption);

// The reason in a few words, for the program's sentence: "neither DISPLAY nor WAYLAND_DISPLAY is set",
// "the display \":99\" cannot be opened".
std::string describe(DisplayProblem problem);

// While it lives, a failure of the platform plugin (Qt's fatal message as a QGuiApplication is made)
// prints `sentence(PlatformFailed)` on standard error and ends the process with exit code 1 at once,
// instead of Qt's abort. Qt's other messages meanwhile are held and passed on when the guard ends, so a
// failed start says one sentence.
class PlatformFailureGuard {
public:
    using Sentence = std::string (*)(DisplayProblem);
    explicit PlatformFailureGuard(Sentence sentence);
    ~PlatformFailureGuard();
    PlatformFailureGuard(const PlatformFailureGuard&) = delete;
    PlatformFailureGuard& operator=(const PlatformFailureGuard&) = delete;
};

// Installs Qt's translations (qtbase) for `locale` from Qt's translations folder on `application`;
// false when there are none for that language (English needs none).
bool loadQtTranslations(QCoreApplication& application, const QLocale& locale = QLocale());

} // namespace toolkit
