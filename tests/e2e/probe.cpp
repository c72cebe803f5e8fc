// A small window for proving the end-to-end harness before the real programs exist: a button that
// asks a Yes/No question, a button that shows an information box, and two radio items. Every answer
// is printed, so the harness test can check that what it pressed is what the program received.

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QWidget>

#include <cstdio>

namespace {

void say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("probe");

    QWidget window;
    window.setWindowTitle("Probe");
    window.setFixedSize(240, 120);

    QPushButton ask("Ask", &window);
    ask.setGeometry(8, 8, 75, 25);
    QPushButton tell("Tell", &window);
    tell.setGeometry(8, 40, 75, 25);
    QRadioButton first("first", &window);
    first.setGeometry(100, 8, 120, 20);
    first.setChecked(true);
    QRadioButton second("second", &window);
    second.setGeometry(100, 32, 120, 20);

    QObject::connect(&ask, &QPushButton::clicked, [&] {
        QMessageBox box(QMessageBox::NoIcon, "probe", "Удалить объект AcDbLine?", QMessageBox::Yes | QMessageBox::No,
                        &window);
        const int answer = box.exec();
        say(QString("answer %1 radio %2")
                .arg(answer == QMessageBox::Yes ? "Yes" : "No")
                .arg(second.isChecked() ? "second" : "first"));
    });
    QObject::connect(&tell, &QPushButton::clicked, [&] {
        QMessageBox::information(&window, "probe", "Задан угол 90.00 градусов");
        say("told");
    });

    window.show();
    say("shown");
    return QApplication::exec();
}
