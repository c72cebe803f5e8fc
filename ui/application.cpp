#include "ui/application.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QList>
#include <QLocale>
#include <QObject>
#include <QStringList>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

namespace ui {
namespace {

constexpr qsizetype kMaxTitleLength = 255;

struct ShellSettings {
    bool titleFormed = false;
    std::string title;
    bool symbolRead = false;
    std::string decimalSymbol = ".";
    DecimalSymbolSource source;
    const QObject* watchedApplication = nullptr;
};

ShellSettings& settings() {
    static ShellSettings s;
    return s;
}

QString regionalDecimalSymbol() { return QLocale::system().decimalPoint(); }

// The first character of `text` (a surrogate pair counts as one), or none.
QString firstCharacter(const QString& text) {
    if (text.isEmpty()) {
        return {};
    }
    const QChar first = text.front();
    if (!first.isSurrogate()) {
        return QString(first);
    }
    if (first.isHighSurrogate() && text.size() > 1 && text.at(1).isLowSurrogate()) {
        return text.left(2);
    }
    return {};
}

void readDecimalSymbol() {
    auto& s = settings();
    const QString symbol = firstCharacter(s.source ? s.source() : regionalDecimalSymbol());
    s.decimalSymbol = symbol.isEmpty() ? std::string(".") : symbol.toStdString();
    s.symbolRead = true;
}

// Qt announces a change of the user's regional settings to the application object.
class LocaleWatcher : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::LocaleChange) {
            readDecimalSymbol();
        }
        return false;
    }
};

QString executablePath() {
    if (QCoreApplication::instance() != nullptr) {
        return QCoreApplication::applicationFilePath();
    }
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? QString() : QString::fromStdString(path.string());
}

} // namespace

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

    auto& s = settings();
    s.title = titleFromExecutablePath(executablePath().toStdString());
    s.titleFormed = true;

    readDecimalSymbol();
    auto* app = QCoreApplication::instance();
    if (app != nullptr && s.watchedApplication != app) {
        s.watchedApplication = app;
        app->installEventFilter(new LocaleWatcher(app));
    }
}

std::string applicationTitle() {
    auto& s = settings();
    if (!s.titleFormed) {
        s.title = titleFromExecutablePath(executablePath().toStdString());
        s.titleFormed = true;
    }
    return s.title;
}

std::string titleFromExecutablePath(std::string_view path) {
    if (const auto slash = path.find_last_of('/'); slash != std::string_view::npos) {
        path.remove_prefix(slash + 1);
    }
    if (const auto dot = path.find('.'); dot != std::string_view::npos) {
        path = path.substr(0, dot);
    }
    const QList<uint> characters = QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size())).toUcs4();
    if (characters.isEmpty()) {
        return {};
    }
    QList<uint> title{characters.front()};
    title += QString::fromUcs4(reinterpret_cast<const char32_t*>(characters.constData() + 1), characters.size() - 1)
                 .toLower()
                 .toUcs4();
    title.resize(std::min(title.size(), kMaxTitleLength));
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(title.constData()), title.size()).toStdString();
}

std::string decimalSymbol() {
    if (!settings().symbolRead) {
        readDecimalSymbol();
    }
    return settings().decimalSymbol;
}

DecimalSymbolSource setDecimalSymbolSource(DecimalSymbolSource source) {
    auto& s = settings();
    auto previous = std::exchange(s.source, std::move(source));
    readDecimalSymbol();
    return previous;
}

} // namespace ui
