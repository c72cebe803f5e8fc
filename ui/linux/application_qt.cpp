// The Qt front end's side of the application settings.

#include "ui/application.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QLocale>
#include <QObject>
#include <QString>
#include <QStringList>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace ui {
namespace {

const QObject* g_watchedApplication = nullptr;

// Qt announces a change of the user's regional settings to the application object.
class LocaleWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::LocaleChange) {
            rereadDecimalSymbol();
        }
        return false;
    }
};

} // namespace

namespace detail {

std::string executablePath() {
    if (QCoreApplication::instance() != nullptr) {
        return QCoreApplication::applicationFilePath().toStdString();
    }
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : path.string();
}

std::string_view folderSeparators() { return "/"; }

std::string regionalDecimalSymbol() { return QLocale::system().decimalPoint().toStdString(); }

std::string toLowerCase(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toLower().toStdString();
}

} // namespace detail

void prepareApplication() {
    // The layout asks for the classic 8-point dialog face; these share its metrics closely enough that
    // the hint label wraps as it was laid out.
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"), QStringLiteral("Arial"),
                                QStringLiteral("DejaVu Sans")});

    // QCoreApplication set the whole process locale from the environment; parsing must not see a
    // decimal comma.
    if (std::setlocale(LC_NUMERIC, "C") == nullptr) {
        std::fputs("drawlink: could not restore the numeric C locale\n", stderr);
    }

    // Formed now, before any box needs it.
    applicationTitle();
    rereadDecimalSymbol();
    auto* app = QCoreApplication::instance();
    if (app != nullptr && g_watchedApplication != app) {
        g_watchedApplication = app;
        app->installEventFilter(new LocaleWatcher(app));
    }
}

} // namespace ui
