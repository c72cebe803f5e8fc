/*
 * Tells from the environment whether a display is named before Qt starts, words the reason when no
 * window can be shown, and diverts Qt's messages while a guard lives. The guard and its handler
 * share file-level state, because Qt takes a plain function pointer without user data, so only one
 * guard may be alive at a time. The constructor sets that state before installing the handler, and
 * the destructor removes the handler before it replays and clears what was held.
 */
#include "toolkit/start.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace toolkit {

namespace {

// A variable set to an empty string counts as unset.
bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// A message Qt gave while the guard held them, with copies of what its context points to.
struct HeldMessage {
    QtMsgType type;
    std::string file, function, category;
    int line;
    QString text;
};

PlatformFailureGuard::Sentence g_sentence = nullptr;
QtMessageHandler g_previous = nullptr;
std::vector<HeldMessage> g_held;

void holdOrFail(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        const std::string sentence = g_sentence(DisplayProblem::PlatformFailed);
        std::fprintf(stderr, "%s\n", sentence.c_str());
        std::fflush(stderr);
        // Inside Qt's constructor: nothing of the program is worth unwinding, and Qt would abort next.
        std::_Exit(1);
    }
    // A std::string cannot be built from a null pointer, and Qt may leave these context fields
    // null, so null becomes empty.
    g_held.push_back({type, context.file != nullptr ? context.file : "",
                      context.function != nullptr ? context.function : "",
                      context.category != nullptr ? context.category : "", context.line, text});
}

} // namespace

std::optional<DisplayProblem> missingDisplay(const std::optional<std::string>& platformOption) {
    if (platformOption || isSet("QT_QPA_PLATFORM") || isSet("DISPLAY") || isSet("WAYLAND_DISPLAY")) {
        return std::nullopt;
    }
    return DisplayProblem::NoneNamed;
}

std::string describe(DisplayProblem problem) {
    if (problem == DisplayProblem::NoneNamed) {
        return "neither DISPLAY nor WAYLAND_DISPLAY is set";
    }
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // DISPLAY wins when both are set. With neither set, as when the platform came from an option,
    // the general wording is left.
    std::string named = display != nullptr && *display != '\0'   ? std::string("the display \"") + display + "\""
                        : wayland != nullptr && *wayland != '\0' ? std::string("the display \"") + wayland + "\""
                                                                 : std::string("the window system");
    return named + " cannot be opened";
}

PlatformFailureGuard::PlatformFailureGuard(Sentence sentence) {
    g_sentence = sentence;
    g_held.clear();
    g_previous = qInstallMessageHandler(holdOrFail);
}

PlatformFailureGuard::~PlatformFailureGuard() {
    // The previous handler goes back first, so a message raised during the replay reaches it
    // instead of growing g_held while the loop walks it.
    qInstallMessageHandler(g_previous);
    for (const HeldMessage& m : g_held) {
        const QMessageLogContext context(m.file.c_str(), m.line, m.function.c_str(), m.category.c_str());
        if (g_previous != nullptr) {
            g_previous(m.type, context, m.text);
        } else {
            qt_message_output(m.type, context, m.text);
        }
    }
    g_held.clear();
    g_sentence = nullptr;
}

bool loadQtTranslations(QCoreApplication& application, const QLocale& locale) {
    // Parented to the application, so it lives as long as the texts it translates.
    auto* translator = new QTranslator(&application);
    // Less specific names are tried too, so de_AT can be served by qtbase_de.
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

} // namespace toolkit
