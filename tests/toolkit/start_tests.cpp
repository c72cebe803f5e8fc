// Qt's own translations: a standard button's text follows the language asked for, and a language
// without Qt's texts leaves them English.

#include "toolkit/start.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Each row asks for one language and then looks up the text of the standard Cancel button. English
// reports false, yet the text is right, since the source text is already English.
TEST(QtTranslations, StandardTextsFollowTheLanguage) {
    struct Row {
        const char* name;
        const char* locale;
        bool loaded;
        const char* cancel; // the standard Cancel button's text
    };
    const Row rows[] = {
        {"German", "de_DE", true, "Abbrechen"},
        {"Russian", "ru_RU", true, "Отмена"},
        {"English needs none", "en_US", false, "Cancel"},
    };
    for (const Row& row : rows) {
        // QCoreApplication keeps a reference to argc and uses argv for as long as it lives, so
        // both are declared before it and outlive it.
        int argc = 1;
        char name[] = "start_tests";
        char* argv[] = {name, nullptr};
        // Only one application object may exist at a time. This one ends with the iteration, and
        // its installed translators go with it, so they cannot answer for the next row.
        QCoreApplication application(argc, argv);
        EXPECT_EQ(toolkit::loadQtTranslations(application, QLocale(QString::fromLatin1(row.locale))), row.loaded)
            << row.name;
        EXPECT_EQ(QCoreApplication::translate("QPlatformTheme", "Cancel").toStdString(), row.cancel) << row.name;
    }
}

TEST(DisplayCheck, APlatformOptionOrAnyDisplayVariableIsEnough) {
    struct Row {
        const char* name;
        const char* variable; // set to "x" for the row; nullptr: none set
        bool platformOption;
        bool missing;
    };
    const Row rows[] = {
        {"nothing named", nullptr, false, true},
        {"DISPLAY", "DISPLAY", false, false},
        {"WAYLAND_DISPLAY", "WAYLAND_DISPLAY", false, false},
        {"QT_QPA_PLATFORM", "QT_QPA_PLATFORM", false, false},
        {"-platform", nullptr, true, false},
    };
    const char* names[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    // The values are copied, because a pointer from getenv may become invalid when the environment
    // changes. An empty optional means unset, which differs from set but empty.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
    for (const char* n : names) {
        const char* v = std::getenv(n);
        saved.emplace_back(n, v != nullptr ? std::optional<std::string>(v) : std::nullopt);
    }
    for (const Row& row : rows) {
        for (const char* n : names) {
            ::unsetenv(n);
        }
        if (row.variable != nullptr) {
            ::setenv(row.variable, "x", 1);
        }
        const auto problem =
            toolkit::missingDisplay(row.platformOption ? std::optional<std::string>("offscreen") : std::nullopt);
        EXPECT_EQ(problem.has_value(), row.missing) << row.name;
    }
    // An empty variable names nothing.
    for (const char* n : names) {
        ::setenv(n, "", 1);
    }
    EXPECT_EQ(toolkit::missingDisplay(std::nullopt), toolkit::DisplayProblem::NoneNamed);
    // The checks above are EXPECTs, which do not leave the test, so the environment is restored
    // even after a failure.
    for (const auto& [n, v] : saved) {
        v ? ::setenv(n, v->c_str(), 1) : ::unsetenv(n);
    }
}

} // namespace
