#include "platform/widgets/Application.h"
#include "platform/widgets/ErrorReport.h"
#include "platform/widgets/Termination.h"
#include "platform/gui/Exceptions.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <functional>
#include <cerrno>
#include <csignal>
#include <gtest/gtest.h>
#include <cstdio>
#include <new>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(ApplicationTitle, IsTheFileNameCutAtItsFirstFullStopWithTheRestInLowerCase)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/zarvena", "zarvena"},
        {"/opt/ZARVENA.EXE", "Zarvena"},
        {"/home/ola/Zarvena.1.2", "Zarvena"},
        {"my.prog", "my"},
        {"/weird.dir/SiMuLaTor", "Simulator"},
        {"/tmp/.hidden", ""},
        {"/tmp/ŻÓŁW.bin", "Żółw"},
        {"zarvena_core_tests", "zarvena_core_tests"},
    };
    for (const auto& [path, title] : cases)
        EXPECT_EQ(ApplicationTitle(QString::fromUtf8(path)), QString::fromUtf8(title)) << path;
}

TEST(ErrorReportText, AppendsAFullStopAfterCharactersAboveIt)
{
    const std::pair<const char*, const char*> cases[] = {
        {"'abc' is not a valid floating point value", "'abc' is not a valid floating point value."},
        {"", ""},
        {"Done.", "Done."},
        {"Stop!", "Stop!"},
        {"f(x)", "f(x)"},
        {"a-", "a-"},       // '-' is below '.'
        {"a/", "a/."},      // '/' is above '.'
        {"1", "1."},
        {"trailing ", "trailing "},
        {"zażółć", "zażółć."},
    };
    for (const auto& [message, text] : cases)
        EXPECT_EQ(ErrorReportText(QString::fromUtf8(message)), QString::fromUtf8(text)) << message;
}

TEST(BreakableText, LetsOnlyLongRunsWrapAnywhere)
{
    const QChar breakHere(0x200B);
    const QString face = QString::fromUtf8("\U0001F600"); // two UTF-16 code units
    struct Case {
        QString text;
        qsizetype breaks; // break opportunities added
    };
    const Case cases[] = {
        {QStringLiteral("'abc' is not a valid floating point value"), 0},
        {QString(39, QLatin1Char('a')), 0},
        {QString(40, QLatin1Char('a')), 39},
        {QStringLiteral("x ") + QString(50, QLatin1Char('b')) + QStringLiteral(" y"), 49},
        {face.repeated(40), 39},
    };
    for (const Case& c : cases) {
        const QString result = BreakableText(c.text);
        EXPECT_EQ(result.count(breakHere), c.breaks) << c.text.size();
        EXPECT_EQ(QString(result).remove(breakHere), c.text) << "nothing else changes";
        for (qsizetype i = 0; i + 1 < result.size(); ++i)
            EXPECT_FALSE(result[i].isHighSurrogate() && !result[i + 1].isLowSurrogate()) << "a pair split at " << i;
    }
}

TEST(IsolatedQuote, IsolatesTheQuotedTextAndNothingElse)
{
    const QString fsi(QChar(0x2068)), pdi(QChar(0x2069)), rlo(QChar(0x202E));
    const std::pair<QString, QString> cases[] = {
        {"'abc' is not a valid floating point value.", "'" + fsi + "abc" + pdi + "' is not a valid floating point value."},
        {"'' is not a valid floating point value.", "'" + fsi + pdi + "' is not a valid floating point value."},
        // The typed text's own apostrophes and marks stay inside, as typed.
        {"'" + rlo + "it's' is not a valid floating point value.",
         "'" + fsi + rlo + "it's" + pdi + "' is not a valid floating point value."},
        // Typed isolates never opened or never closed get their partners.
        {"'a" + pdi + "b' x", "'" + fsi + fsi + "a" + pdi + "b" + pdi + "' x"},
        {"'" + fsi + "a' x", "'" + fsi + fsi + "a" + pdi + pdi + "' x"},
        {"'" + pdi + QChar(0x2067) + "' x", "'" + fsi + fsi + pdi + QChar(0x2067) + pdi + pdi + "' x"},
        {"Floating point overflow.", "Floating point overflow."},
        {"can't start", "can't start"},
        {"'", "'"},
    };
    for (const auto& [message, shown] : cases)
        EXPECT_EQ(IsolatedQuote(message), shown) << message.toStdString();
}

// Whether the characters of the text from `from` on stand left to right in
// their logical order when the text is laid out on one line in the font: a
// sentence that no typed directional mark has turned around.
::testing::AssertionResult InReadingOrder(const QString& text, const QFont& font, qsizetype from)
{
    QTextLayout layout(text, font);
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    const QTextLine line = layout.lineAt(0);
    for (qsizetype i = from; i + 1 < text.size(); ++i)
        if (!(line.cursorToX(int(i)) < line.cursorToX(int(i + 1))))
            return ::testing::AssertionFailure() << "character " << i + 1 << " stands left of character " << i;
    return ::testing::AssertionSuccess();
}

// The default report, shown for real: a 300-letter word must neither widen the
// box beyond reason nor be cut, and the box opens over the main window.
TEST(DefaultReport, WrapsALongWordInABoxCentredOnTheMainWindow)
{
    TApplication application("/usr/bin/zarvena");
    const QString word(300, QLatin1Char('e'));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Off the screen's centre, so that a box centred on the screen shows.
    const QRect windowGeometry(QRect(0, 0, 440, 300).translated(screen.center() - QPoint(220, 150) + QPoint(90, 60)));
    QRect box, label;
    QString text;
    int labelHeight = 0, lineSpacing = 0;
    QTimer inspector;
    inspector.setInterval(20);
    QObject::connect(&inspector, &QTimer::timeout, [&] {
        auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!shown || !shown->isVisible())
            return;
        auto* textLabel = shown->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        box = shown->frameGeometry();
        text = shown->text();
        if (textLabel) {
            label = textLabel->geometry();
            labelHeight = textLabel->height();
            lineSpacing = textLabel->fontMetrics().lineSpacing();
        }
        shown->button(QMessageBox::Ok)->click();
    });
    inspector.start();
    const int code = application.Run([&] {
        auto* window = new QWidget();
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setGeometry(windowGeometry);
        QTimer::singleShot(50, window, [&, window] {
            application.Guard([&] { throw EConvertError("'" + word + "' is not a valid floating point value"); });
            window->close();
        });
        return window;
    });
    EXPECT_EQ(code, 0);
    ASSERT_FALSE(box.isEmpty()) << "no box was shown";
    EXPECT_EQ(text.remove(QChar(0x200B)), IsolatedQuote("'" + word + "' is not a valid floating point value."));
    EXPECT_LE(box.width(), 640);
    EXPECT_TRUE(screen.contains(box)) << box.x() << "," << box.y() << " " << box.width() << "x" << box.height();
    EXPECT_GE(labelHeight, 4 * lineSpacing) << "the word wraps over several lines";
    EXPECT_LE(label.right(), box.width()) << "the text stays inside the box";
    EXPECT_LE((box.center() - windowGeometry.center()).manhattanLength(), 2);
}

// What a user meets in the default report: the box, its one button and icon,
// and the text as far as it can be read or copied.
struct ShownReport {
    bool messageBox = false; // the plain message box (a text that fits)
    QString caption;
    QRect box;                // frame, in screen coordinates
    QRect okButton;           // in screen coordinates
    QStringList buttons;      // captions of the visible buttons
    bool stopIcon = false;
    QString text;             // the text shown, break opportunities (box) or paragraph cuts (view) removed
    QFont font;               // of the text
    bool plainText = false;
    qsizetype longestParagraph = 0; // of the scrolling view's document
    int paragraphs = 0;
    int labelHeight = 0;
    int plainHeight = 0;      // of the label's text laid out as plain text
    bool scrolls = false;
    QString copied;           // what select-all and copy put on the clipboard
    bool readOnly = false;    // typing into the scrolling view changes nothing
    // As assistive technology reads it: the report's role, name and
    // description, and the name of the control that shows the text.
    QAccessible::Role role = QAccessible::NoRole;
    QString accessibleName, accessibleDescription, accessibleValue, textName;
};

// The shown text whose paragraphs are the scrolling view's: a cut either
// takes the place of a space or stands between two characters. Empty when
// the view holds anything else.
QString UncutText(const QString& document, const QString& shown)
{
    qsizetype s = 0;
    for (qsizetype d = 0; d < document.size(); ++d) {
        if (s < shown.size() && document[d] == shown[s]) {
            ++s;
        } else if (document[d] == u'\n') {
            s += s < shown.size() && shown[s] == u' ';
        } else {
            return {};
        }
    }
    return s == shown.size() ? shown : QString();
}

QString AccessibleText(QObject* object, QAccessible::Text text)
{
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    return iface ? iface->text(text) : QStringLiteral("<no accessible interface>");
}

ShownReport Inspect(QDialog* shown, const QString& shownText)
{
    ShownReport r;
    r.caption = shown->windowTitle();
    r.box = shown->frameGeometry();
    if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(shown))
        r.role = iface->role();
    r.accessibleName = AccessibleText(shown, QAccessible::Name);
    r.accessibleDescription = AccessibleText(shown, QAccessible::Description);
    r.accessibleValue = AccessibleText(shown, QAccessible::Value);
    const QImage stop = QMessageBox(QMessageBox::Critical, {}, {}).iconPixmap().toImage();
    for (auto* label : shown->findChildren<QLabel*>())
        if (label->isVisible() && !label->pixmap().isNull() && label->pixmap().toImage() == stop)
            r.stopIcon = true;
    for (auto* button : shown->findChildren<QPushButton*>()) {
        if (!button->isVisible())
            continue;
        r.buttons << button->text().remove(QLatin1Char('&'));
        r.okButton = QRect(button->mapToGlobal(QPoint(0, 0)), button->size());
    }
    if (auto* box = qobject_cast<QMessageBox*>(shown)) {
        r.messageBox = true;
        auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        if (label) {
            r.text = label->text().remove(QChar(0x200B));
            r.font = label->font();
            r.textName = AccessibleText(label, QAccessible::Name);
            r.plainText = label->textFormat() == Qt::PlainText;
            r.labelHeight = label->height();
            r.plainHeight = label->fontMetrics()
                                .boundingRect(QRect(0, 0, label->width(), 10000), Qt::TextWordWrap, label->text())
                                .height();
        }
    } else if (auto* view = shown->findChild<QPlainTextEdit*>()) {
        r.text = UncutText(view->toPlainText(), shownText);
        r.font = view->font();
        r.plainText = true;
        for (QTextBlock block = view->document()->begin(); block.isValid(); block = block.next()) {
            r.longestParagraph = std::max<qsizetype>(r.longestParagraph, block.length() - 1);
            ++r.paragraphs;
        }
        r.scrolls = view->verticalScrollBar()->maximum() > 0;
        QApplication::clipboard()->clear();
        view->selectAll();
        view->copy();
        r.copied = QApplication::clipboard()->text();
        r.textName = AccessibleText(view, QAccessible::Name);
        const QString before = view->toPlainText();
        view->moveCursor(QTextCursor::End);
        QTest::keyClicks(view, QStringLiteral("x"));
        QTest::keyClick(view, Qt::Key_Home);
        QTest::keyClick(view, Qt::Key_Delete);
        r.readOnly = view->toPlainText() == before;
    }
    return r;
}

// Reports the message through the default report over a main window in the
// middle of the screen, calls `inspect` once with the report when it shows,
// and presses its OK button. Whether it showed.
bool OnReportShown(const QString& message, const std::function<void(QDialog*)>& inspect)
{
    TApplication application("/usr/bin/zarvena");
    bool inspected = false;
    QTimer inspector;
    inspector.setInterval(20);
    QObject::connect(&inspector, &QTimer::timeout, [&] {
        auto* shown = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!shown || !shown->isVisible() || inspected)
            return;
        inspected = true;
        inspect(shown);
        for (auto* button : shown->findChildren<QPushButton*>())
            if (button->isVisible())
                button->click();
    });
    inspector.start();
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    application.Run([&] {
        auto* window = new QWidget();
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setGeometry(QRect(QPoint(), screen.size() / 2).translated(screen.center() - QPoint(screen.width() / 4, screen.height() / 4)));
        QTimer::singleShot(50, window, [&, window] {
            application.Guard([&] { throw EConvertError(message); });
            window->close();
        });
        return window;
    });
    return inspected;
}

ShownReport ReportShown(const QString& message)
{
    ShownReport report;
    OnReportShown(message, [&](QDialog* shown) { report = Inspect(shown, IsolatedQuote(ErrorReportText(message))); });
    return report;
}

// The message box is half the screen's width, 500 pixels at most, and wraps
// its text in what its icon and margins leave of that; it takes the text
// while that leaves it no taller than half the screen:
// the longest message of short words that it takes, and the shortest that
// goes to the scrolling view. Both are between the limits that half and
// the whole screen's height, or the wider wrap of a narrow screen, would set.
std::pair<QString, QString> MessagesAroundTheLimit()
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    QMessageBox box(QMessageBox::Critical, QString(), QString(), QMessageBox::Ok);
    const auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    const QFontMetrics metrics = label ? label->fontMetrics() : box.fontMetrics();
    // What lies beside the text, measured on one long line, as wide as the label gets.
    box.setText(QStringLiteral("word ").repeated(100));
    const int wrap = std::min(screen.width() / 2, 500) - (box.sizeHint().width() - label->sizeHint().width());
    const auto height = [&](const QString& message) {
        return metrics.boundingRect(QRect(0, 0, wrap, 100000), Qt::TextWordWrap, ErrorReportText(message)).height();
    };
    QString fitting;
    for (int words = 1;; ++words) {
        const QString message = QStringLiteral("word ").repeated(words) + QStringLiteral("end");
        if (height(message) > screen.height() / 2)
            return {fitting, message};
        fitting = message;
    }
}

// Typed markup and entities are shown as typed, and typed directional marks
// turn no more than the typed text; a text too long for the screen keeps the
// box and its OK button on the screen and stays readable in full, however
// long. Run at 100 % and, through QT_SCALE_FACTOR, at 200 %.
TEST(DefaultReport, ShowsAnyTextAsTypedInABoxOnTheScreen)
{
    const QString rlo(QChar(0x202E)), lro(QChar(0x202D)), rli(QChar(0x2067)), pdi(QChar(0x2069));
    const QString huge = "'" + QString(40000, QLatin1Char('7')) + "' is not a valid floating point value";
    const QString million = "'" + QString(1'000'000, QLatin1Char('a')) + "' is not a valid floating point value";
    const QString millionWords = "'" + QStringLiteral("abcdefg ").repeated(125'000) + "' is not a valid floating point value";
    const auto [lastFitting, firstScrolling] = MessagesAroundTheLimit();
    struct Case {
        QString message;
        bool fits;    // shown in the plain message box
        bool scrolls; // longer than the scrolling view
    };
    const Case cases[] = {
        {"'<h1>1</h1>' is not a valid floating point value", true, false},
        {"'<b>x</b>' is not a valid floating point value", true, false},
        {"'&lt;x&gt;' is not a valid floating point value", true, false},
        // Directional overrides and isolates, closed or left open.
        {"'" + rlo + "1,5' is not a valid floating point value", true, false},
        {"'" + lro + "x" + rli + "y' is not a valid floating point value", true, false},
        {"'a" + pdi + pdi + rlo + "b' is not a valid floating point value", true, false},
        // A run long enough to get break opportunities between its letters.
        {"'" + QString(50, QLatin1Char('a')) + "' is not a valid floating point value", true, false},
        {lastFitting, true, false},
        {firstScrolling, false, false},
        {huge, false, true},
        {"'" + rlo + QString(60000, QLatin1Char('5')) + "' is not a valid floating point value", false, true},
        {million, false, true},
        {millionWords, false, true},
    };
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message.left(60).toStdString());
        const QString typed = c.message + ".";
        const ShownReport r = ReportShown(c.message);
        ASSERT_FALSE(r.box.isEmpty()) << "no report was shown";
        EXPECT_EQ(r.caption, "zarvena");
        EXPECT_EQ(r.buttons, QStringList{"OK"});
        EXPECT_TRUE(r.stopIcon);
        // The whole text, exactly as typed, its quoted part isolated.
        const QString shown = IsolatedQuote(typed);
        EXPECT_TRUE(r.text == shown) << "shown " << r.text.size() << ": " << r.text.left(80).toStdString();
        EXPECT_TRUE(r.plainText);
        EXPECT_TRUE(screen.contains(r.box)) << r.box.x() << "," << r.box.y() << " " << r.box.width() << "x" << r.box.height();
        EXPECT_TRUE(screen.contains(r.okButton)) << "the OK button is off the screen";
        EXPECT_EQ(r.messageBox, c.fits) << "a text of " << c.message.size() << " characters";
        // Announced alike in either box: an alert with the caption as its
        // name and the text as typed (no isolates) as its description and
        // value, and the text as typed as the name of the control that shows it.
        EXPECT_EQ(r.role, QAccessible::AlertMessage);
        EXPECT_EQ(r.accessibleName, "zarvena");
        EXPECT_TRUE(r.accessibleDescription == typed)
            << "accessible description of " << r.accessibleDescription.size() << " characters";
        EXPECT_TRUE(r.accessibleValue == typed) << "accessible value of " << r.accessibleValue.size() << " characters";
        EXPECT_TRUE(r.textName == typed) << "accessible name of the text: " << r.textName.size() << " characters, "
                                         << r.textName.count(QChar(0x200B)) << " zero-width spaces";
        if (c.fits) {
            EXPECT_LE(r.labelHeight, r.plainHeight + 2) << "no larger than plain text";
            // What follows the typed text reads left to right, whatever was typed.
            EXPECT_TRUE(InReadingOrder(r.text, r.font, std::max<qsizetype>(0, r.text.lastIndexOf(QLatin1Char('\'')))));
        } else {
            EXPECT_EQ(r.scrolls, c.scrolls);
            EXPECT_TRUE(r.copied == typed) << "the full text can be copied; copied " << r.copied.size();
            EXPECT_TRUE(r.readOnly) << "typing changed the text";
            // Qt lays out a paragraph in one piece: the view holds short ones.
            EXPECT_LE(r.longestParagraph, 1000);
            EXPECT_GE(r.paragraphs, c.message.size() / 1000);
        }
    }
}

// A part of the scrolling report's text, selected and copied, is that part
// of the text as typed: what the view cut into paragraphs, at a space or
// between two characters, and the isolates around the quoted text are not
// in it.
TEST(DefaultReport, CopiesAnyPartOfALongReportAsTyped)
{
    const QString rlo(QChar(0x202E));
    const QString typed = "'" + rlo + QString(2500, QLatin1Char('x')) + QStringLiteral(" yz").repeated(800) +
                          "' is not a valid floating point value.";
    std::vector<std::pair<int, int>> selections = {{0, 3}, {1, 1200}, {995, 1010}, {2400, 2600}};
    const bool shown = OnReportShown(typed.chopped(1), [&](QDialog* report) {
        auto* view = report->findChild<QPlainTextEdit*>();
        ASSERT_TRUE(view);
        const int length = view->document()->characterCount() - 1;
        // Every cut and isolate in the selection: the whole text; and pieces
        // that begin or end at or near a cut.
        selections.push_back({0, length});
        // Where each place of the document lies in the text as typed.
        const QString document = view->toPlainText(), shownText = IsolatedQuote(typed);
        ASSERT_EQ(UncutText(document, shownText), shownText);
        std::vector<int> typedAt;
        for (qsizetype d = 0, t = 0, sh = 0; d <= document.size(); ++d) {
            typedAt.push_back(int(t));
            if (d == document.size())
                break;
            const bool same = sh < shownText.size() && document[d] == shownText[sh];
            const bool isolate = same && (shownText[sh] == QChar(0x2068) || shownText[sh] == QChar(0x2069));
            if (same || (sh < shownText.size() && shownText[sh] == u' ')) {
                ++sh;
                t += !isolate;
            }
        }
        for (const auto& [from, to] : selections) {
            QTextCursor cursor(view->document());
            cursor.setPosition(from);
            cursor.setPosition(to, QTextCursor::KeepAnchor);
            view->setTextCursor(cursor);
            QApplication::clipboard()->clear();
            view->copy();
            const QString copied = QApplication::clipboard()->text();
            EXPECT_TRUE(copied == typed.mid(typedAt[from], typedAt[to] - typedAt[from]))
                << from << ".." << to << ": " << copied.left(40).toStdString();
            EXPECT_FALSE(copied.contains(QChar(0x2068)) || copied.contains(QChar(0x2069))) << from << ".." << to;
            EXPECT_FALSE(copied.contains(QLatin1Char('\n')) || copied.contains(QChar::ParagraphSeparator))
                << from << ".." << to;
        }
        EXPECT_EQ(QApplication::clipboard()->text(), typed) << "the whole text";
    });
    EXPECT_TRUE(shown);
}

// Should a window stay open, a test closes it after 3 s rather than hang,
// and says so.
struct Rescue {
    Rescue()
    {
        timer.setSingleShot(true);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            leftOpen = true;
            QApplication::closeAllWindows();
        });
        timer.start(3000);
    }
    QTimer timer;
    bool leftOpen = false;
};

// SIGTERM, as at the end of a session, closes the window and an open report
// as their close buttons do: the program ends with code 0.
TEST(Termination, SigtermClosesTheWindowAndAnOpenReport)
{
    TApplication application("/usr/bin/zarvena");
    bool reportClosed = false;
    const Rescue rescue;
    const int code = application.Run([&] {
        auto* window = new QWidget();
        window->setAttribute(Qt::WA_DeleteOnClose);
        QTimer::singleShot(50, window, [&] {
            QTimer::singleShot(100, [] { std::raise(SIGTERM); });
            application.Guard([] { throw EConvertError("'x' is not a valid floating point value"); });
            reportClosed = true;
        });
        return window;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(reportClosed);
    EXPECT_FALSE(rescue.leftOpen) << "a window was still open 3 s after SIGTERM";
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible()) << w->metaObject()->className() << " still open";
}

// SIGTERMs that came before the loop runs close the window as soon as it
// does. The handler keeps errno, even when its own write fails: here after
// more signals than the pipe to the loop holds bytes (a page).
TEST(Termination, EarlierSignalsCloseTheWindowOnceTheLoopRunsAndErrnoIsKept)
{
    TApplication application("/usr/bin/zarvena");
    InstallTerminationHandler();
    for (int signal = 1; signal <= 5000; ++signal) {
        errno = EDOM;
        std::raise(SIGTERM);
        ASSERT_EQ(errno, EDOM) << "errno after signal " << signal;
    }
    const Rescue rescue;
    const int code = application.Run([] {
        auto* window = new QWidget();
        window->setAttribute(Qt::WA_DeleteOnClose);
        return window;
    });
    EXPECT_EQ(code, 0);
    EXPECT_FALSE(rescue.leftOpen) << "the window was still open 3 s after the loop started";
}

// Once the program has asked for it, a SIGTERM that the GUI thread never
// takes (here it sleeps, as it would in Qt's set-up waiting for a display)
// still ends the process, with exit code 0. In a child process: the deadline
// ends the process it is in.
TEST(Termination, ASignalTheGuiThreadNeverTakesEndsTheProcessWithCodeZero)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        EndProcessAfterTermination();
        ::raise(SIGTERM);
        for (int i = 0; i < 100; ++i)
            ::usleep(100'000);
        ::_exit(3); // ten seconds and still here
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "3: the process outlived the deadline";
}

// What standard error receives meanwhile.
class CapturedStderr {
public:
    CapturedStderr() : file(std::tmpfile()), saved(::dup(STDERR_FILENO))
    {
        std::fflush(stderr);
        ::dup2(::fileno(file), STDERR_FILENO);
    }
    ~CapturedStderr() { Release(); }
    QString Release()
    {
        if (saved >= 0) {
            std::fflush(stderr);
            ::dup2(saved, STDERR_FILENO);
            ::close(saved);
            saved = -1;
            std::rewind(file);
            char buffer[4096];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
                text.append(buffer, qsizetype(n));
            std::fclose(file);
        }
        return QString::fromUtf8(text);
    }

private:
    std::FILE* file;
    int saved;
    QByteArray text;
};

// A start-up that fails for want of memory shows the report and also says
// so on standard error, where it is read when Qt cannot show a box.
TEST(DefaultReport, AFailedStartUpIsAlsoWrittenToStandardError)
{
    TApplication application("/usr/bin/zarvena");
    QTimer closer;
    closer.setInterval(20);
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (auto* shown = QApplication::activeModalWidget())
            shown->close();
    });
    closer.start();
    CapturedStderr captured;
    const int code = application.Run([]() -> QWidget* { throw std::bad_alloc(); });
    const QString written = captured.Release();
    EXPECT_EQ(code, 1);
    // Among whatever Qt writes there (the offscreen platform's complaints).
    const QString line = QCoreApplication::applicationName() + ": cannot start: Out of memory.";
    EXPECT_TRUE(written.split(QLatin1Char('\n')).contains(line)) << written.toStdString();
}

// An application object whose reports are recorded instead of shown.
class GuardTest : public ::testing::Test {
protected:
    GuardTest() : application("/usr/bin/zarvena")
    {
        application.ReportSink = [this](const QString& caption, const QString& text) {
            reports.push_back({caption, text});
            reportingDuringReport = application.Reporting();
        };
    }

    TApplication application;
    std::vector<std::pair<QString, QString>> reports;
    bool reportingDuringReport = false;
};

TEST_F(GuardTest, ASuccessfulActionReportsNothing)
{
    int runs = 0;
    EXPECT_TRUE(application.Guard([&] { ++runs; }));
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(Application, &application);
}

TEST_F(GuardTest, AnExceptionIsReportedWithTheTitleAsCaption)
{
    bool after = false;
    EXPECT_FALSE(application.Guard([&] {
        throw EConvertError("'x' is not a valid floating point value");
        after = true;
    }));
    EXPECT_FALSE(after);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, "zarvena");
    EXPECT_EQ(reports[0].second, "'x' is not a valid floating point value.");
    EXPECT_TRUE(reportingDuringReport);
    EXPECT_FALSE(application.Reporting());
}

TEST_F(GuardTest, ForeignExceptionsAreReportedToo)
{
    application.Guard([] { throw std::runtime_error("disk on fire"); });
    application.Guard([] { throw 42; });
    application.Guard([] { throw std::bad_alloc(); });
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].second, "disk on fire.");
    EXPECT_EQ(reports[1].second, "Unknown error.");
    EXPECT_EQ(reports[2].second, "Out of memory.");
}

TEST_F(GuardTest, AFailedStartUpIsReportedAndEndsWithANonZeroCode)
{
    const int code = application.Run([]() -> QWidget* { throw EOutOfResources("Out of system resources"); });
    EXPECT_EQ(code, 1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].second, "Out of system resources.");
}

TEST_F(GuardTest, ClosingTheMainWindowEndsWithCodeZero)
{
    const int code = application.Run([] {
        auto* window = new QWidget();
        window->setAttribute(Qt::WA_DeleteOnClose);
        QTimer::singleShot(50, window, &QWidget::close);
        return window;
    });
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(reports.empty());
}

// Unless set, the trim comes a second after a guarded action: not at once,
// where it would cost every click, and not never.
TEST_F(GuardTest, TheHeapIsTrimmedASecondAfterAnAction)
{
    int trims = 0;
    QElapsedTimer sinceAction;
    qint64 trimmedAfter = -1;
    application.TrimHeap = [&] {
        ++trims;
        trimmedAfter = sinceAction.elapsed();
    };
    sinceAction.start();
    application.Guard([] {});
    QTest::qWait(500);
    EXPECT_EQ(trims, 0) << "trimmed within half a second";
    EXPECT_TRUE(QTest::qWaitFor([&] { return trims > 0; }, 3000)) << "no trim within 3 s";
    // Qt's coarse timers may fire up to 5 % early, and Qt counts their
    // deadlines in whole milliseconds: 950 ms after a start at 0.7 ms past a
    // millisecond comes 949.3 ms after it.
    EXPECT_GE(trimmedAfter, 949);
    EXPECT_EQ(trims, 1);
}

// While the clock runs, guarded actions come every 42 ms, far more often than
// the trim's delay: the trim still comes once per delay, not only after the
// actions stop.
TEST_F(GuardTest, TheHeapIsTrimmedWhileActionsKeepComing)
{
    constexpr int Delay = 150, Interval = 42, Duration = 700;
    int trims = 0;
    application.TrimHeap = [&] { ++trims; };
    application.SetHeapTrimDelay(Delay);
    QTimer ticks;
    ticks.setInterval(Interval);
    QObject::connect(&ticks, &QTimer::timeout, [&] { application.Guard([] {}); });
    ticks.start();
    QTest::qWait(Duration);
    ticks.stop();
    EXPECT_GE(trims, Duration / Delay - 2) << "trims during " << Duration << " ms of actions";
    EXPECT_LE(trims, Duration / Delay + 1) << "at most one per delay";
    // And one a delay after the last action, whether it restarted the timer
    // or found it running.
    application.Guard([] {});
    const int during = trims;
    QTest::qWait(Delay + 100);
    EXPECT_EQ(trims, during + 1);
}

} // namespace
