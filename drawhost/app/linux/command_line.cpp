#include "drawhost/app/linux/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>

#include <map>

namespace drawhost::app {

namespace {

// Qt's own options of QGuiApplication and QApplication that take a value, and those that take none.
// They are accepted here so that the toolkit can have them; drawhost does nothing with them itself.
constexpr const char* kToolkitValueOptions[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "display", "style",
    "stylesheet"};
constexpr const char* kToolkitSwitches[] = {"reverse", "widgetcount"};

QStringList namesOf(const OptionEntry& entry) {
    QStringList names;
    if (!entry.alias.empty()) {
        names << QString::fromUtf8(entry.alias.data(), static_cast<qsizetype>(entry.alias.size()));
    }
    names << QString::fromUtf8(entry.name.data(), static_cast<qsizetype>(entry.name.size()));
    return names;
}

} // namespace

CommandLine parseCommandLine(const QStringList& arguments) {
    QCommandLineParser parser;
    // Qt's options are single-dash words (-platform); ours read the same with one dash or two.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    for (const OptionEntry& entry : optionTable()) {
        parser.addOption(QCommandLineOption(
            namesOf(entry), QString(),
            QString::fromUtf8(entry.valueName.data(), static_cast<qsizetype>(entry.valueName.size()))));
    }
    for (const char* name : kToolkitValueOptions) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const char* name : kToolkitSwitches) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    parser.addPositionalArgument(QStringLiteral("DRAWING.dxf"), QString());

    CommandLine line;
    if (!parser.parse(QStringList{QStringLiteral("drawhost")} + arguments)) {
        line.parsed.error = parser.errorText().toStdString();
        return line;
    }
    // optionNames() lists every option in the order given, once per time given; values(name) holds
    // that option's values in the same order.
    std::map<QString, qsizetype> taken;
    std::vector<GivenOption> given;
    for (const QString& name : parser.optionNames()) {
        const qsizetype index = taken[name]++;
        const std::string utf8 = name.toStdString();
        if (const OptionEntry* entry = findOption(utf8)) {
            GivenOption g{std::string(entry->name), std::nullopt};
            if (!entry->valueName.empty()) {
                g.value = parser.values(name).value(index).toStdString();
            }
            given.push_back(std::move(g));
            continue;
        }
        line.toolkitArguments.push_back("-" + utf8);
        const QStringList values = parser.values(name);
        if (index < values.size()) {
            line.toolkitArguments.push_back(values[index].toStdString());
            if (name == QLatin1String("platform")) {
                line.platform = values[index].toStdString();
            }
        }
    }
    std::vector<std::string> drawings;
    for (const QString& p : parser.positionalArguments()) {
        drawings.push_back(p.toStdString());
    }
    line.parsed = resolveOptions(given, drawings);
    return line;
}

} // namespace drawhost::app
