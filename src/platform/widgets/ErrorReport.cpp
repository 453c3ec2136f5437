#include "platform/widgets/ErrorReport.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTextCursor>
#include <QWidget>
#include <algorithm>
#include <climits>
#include <utility>
#include <vector>

QString ErrorReportText(const QString& message)
{
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + QLatin1Char('.');
    return message;
}

QString BreakableText(const QString& text)
{
    // A run this long no longer fits the report's line comfortably.
    constexpr qsizetype LongRun = 40;
    const QChar breakHere(0x200B);
    QString result;
    result.reserve(text.size());
    qsizetype runStart = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && !text[i].isSpace())
            continue;
        const QStringView run = QStringView(text).mid(runStart, i - runStart);
        if (run.size() < LongRun) {
            result += run;
        } else {
            for (qsizetype k = 0; k < run.size(); ++k) {
                result += run[k];
                // Never between the two halves of a surrogate pair.
                if (k + 1 < run.size() && !run[k].isHighSurrogate())
                    result += breakHere;
            }
        }
        if (i < text.size())
            result += text[i];
        runStart = i + 1;
    }
    return result;
}

namespace {

constexpr QChar FirstStrongIsolate(0x2068);
constexpr QChar PopDirectionalIsolate(0x2069);

bool IsIsolateInitiator(QChar c) { return c == u'\u2066' || c == u'\u2067' || c == FirstStrongIsolate; }

// What IsolatedQuote inserts into a text: `opening` isolate initiators after
// the character at `openAt` - 1 and `closing` pop-directional isolates
// before the character at `closeAt` of the text it returns; none when
// `opening` is 0. Besides the quote's own isolate, one more initiator for
// each pop-directional isolate typed without an initiator (it would close
// the quote's isolate early) and one more pop for each initiator typed
// without a pop (it would keep the rest of the sentence inside it).
struct Isolation {
    qsizetype openAt = 1, opening = 0;
    qsizetype closeAt = 0, closing = 0;

    // The place in the text of a place in the text with the isolates.
    qsizetype Original(qsizetype shown) const
    {
        return shown - std::clamp<qsizetype>(shown - openAt, 0, opening) -
               std::clamp<qsizetype>(shown - closeAt, 0, closing);
    }
};

Isolation IsolationOf(const QString& text)
{
    const QChar apostrophe(u'\'');
    const qsizetype last = text.lastIndexOf(apostrophe);
    if (!text.startsWith(apostrophe) || last < 1)
        return {};
    qsizetype open = 0, unopened = 0;
    for (qsizetype i = 1; i < last; ++i) {
        if (IsIsolateInitiator(text[i]))
            ++open;
        else if (text[i] == PopDirectionalIsolate)
            open > 0 ? --open : ++unopened;
    }
    const qsizetype opening = 1 + unopened;
    return {1, opening, last + opening, open + 1};
}

} // namespace

QString IsolatedQuote(const QString& text)
{
    const Isolation isolation = IsolationOf(text);
    if (isolation.opening == 0)
        return text;
    QString isolated = text;
    isolated.insert(isolation.closeAt - isolation.opening, QString(isolation.closing, PopDirectionalIsolate));
    isolated.insert(isolation.openAt, QString(isolation.opening, FirstStrongIsolate));
    return isolated;
}

namespace {

// Marks the windows of a report; see ReportAccessible.
constexpr char ReportProperty[] = "zarvenaReport";

// Both kinds of report are announced alike: as an alert named by its
// caption whose description, and value, are the text as typed. The message
// box's own interface would give the text with its break opportunities, one
// zero-width space after every character of a long run, and the scrolling
// box, a plain dialog, would not be announced as an alert at all.
class ReportAccessible : public QAccessibleWidget {
public:
    explicit ReportAccessible(QWidget* report) : QAccessibleWidget(report, QAccessible::AlertMessage) {}
    QString text(QAccessible::Text kind) const override
    {
        return kind == QAccessible::Value ? widget()->accessibleDescription() : QAccessibleWidget::text(kind);
    }
};

QAccessibleInterface* ReportAccessibleFactory(const QString&, QObject* object)
{
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget && widget->isWindow() && widget->property(ReportProperty).toBool())
        return new ReportAccessible(widget);
    return nullptr;
}

// Gives the report window and the control that shows its text (a label or
// a text view) the text as typed for assistive technology. Before the
// report is shown: an accessible interface, once made, stays.
void DescribeReport(QWidget* report, QWidget* textControl, const QString& text)
{
    // Factories installed later are asked first, so this one precedes Qt's own.
    static const bool installed = (QAccessible::installFactory(ReportAccessibleFactory), true);
    (void)installed;
    report->setProperty(ReportProperty, true);
    report->setAccessibleDescription(text);
    if (textControl)
        textControl->setAccessibleName(text);
}

// The part of the screen that a report opened over the window may take.
QRect ReportArea(const QWidget* window)
{
    const QScreen* screen = window ? window->screen() : QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 640, 480);
}

// The scrolling report's text view. Qt lays a paragraph out as a whole, which
// for a paragraph of a typed text's length can take minutes, and it lays out
// only the paragraphs in sight. So the view holds the
// text cut into paragraphs of at most ChunkLength characters, each cut made
// at a space where one is near (the space itself becomes the cut, so the
// line breaks there as it might anyway) and between two characters
// elsewhere. What is copied or dragged out of it is the report's text, as
// typed: without those cuts and without the isolates.
class ReportView : public QPlainTextEdit {
public:
    ReportView(const QString& text, QWidget* parent) : QPlainTextEdit(parent), typed(text)
    {
        const QString shown = IsolatedQuote(text);
        isolation = IsolationOf(text);
        QString document;
        document.reserve(shown.size() + shown.size() / ChunkLength + 1);
        qsizetype start = 0;
        while (shown.size() - start > ChunkLength) {
            qsizetype cut = start + ChunkLength;
            qsizetype space = cut;
            while (space > cut - ChunkLength / 8 && shown[space] != u' ')
                --space;
            if (shown[space] == u' ') {
                document += QStringView(shown).mid(start, space - start);
                document += QChar::ParagraphSeparator;
                start = space + 1;
                continue;
            }
            // Never inside a surrogate pair or before a combining mark.
            while (cut > start + 1 && (shown[cut].isLowSurrogate() || shown[cut].isMark()))
                --cut;
            document += QStringView(shown).mid(start, cut - start);
            document += QChar::ParagraphSeparator;
            insertedCuts.push_back(document.size() - 1);
            start = cut;
        }
        document += QStringView(shown).mid(start);
        setPlainText(document);
    }

protected:
    QMimeData* createMimeDataFromSelection() const override
    {
        const QTextCursor cursor = textCursor();
        const qsizetype from = Typed(cursor.selectionStart()), to = Typed(cursor.selectionEnd());
        auto* data = new QMimeData;
        data->setText(typed.mid(from, to - from));
        return data;
    }

private:
    static constexpr qsizetype ChunkLength = 1000;

    // The place in the typed text of a place in the document.
    qsizetype Typed(qsizetype position) const
    {
        const auto cutsBefore = std::lower_bound(insertedCuts.begin(), insertedCuts.end(), position);
        const qsizetype shown = position - (cutsBefore - insertedCuts.begin());
        return std::clamp<qsizetype>(isolation.Original(shown), 0, typed.size());
    }

    QString typed;
    Isolation isolation;
    // The document positions of the paragraph breaks that stand for no
    // character of the text.
    std::vector<qsizetype> insertedCuts;
};

// A report too long for a message box: the same icon, caption and single OK
// button, with the text in a read-only view of bounded size that scrolls and
// whose text can be selected and copied.
void ShowLongReport(const QString& caption, const QPixmap& icon, const QString& text, QWidget* parent,
                    const QRect& area)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(caption);
    // Before its children: a screen reader's bridge may ask for the dialog's
    // interface as soon as they are made.
    DescribeReport(&dialog, nullptr, text);
    auto* iconLabel = new QLabel(&dialog);
    iconLabel->setPixmap(icon);
    auto* view = new ReportView(text, &dialog);
    view->setReadOnly(true);
    view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    view->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    view->setFrameShape(QFrame::NoFrame);
    view->viewport()->setAutoFillBackground(false);
    view->setAccessibleName(text);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    auto* layout = new QGridLayout(&dialog);
    layout->addWidget(iconLabel, 0, 0, Qt::AlignTop);
    layout->addWidget(view, 0, 1);
    layout->addWidget(buttons, 1, 0, 1, 2);
    // As wide as a message box gets, at most two thirds of the screen's
    // height: the OK button stays on the screen, the text scrolls.
    dialog.resize(std::min(560, area.width() - 16), std::max(120, area.height() * 2 / 3));
    dialog.setMaximumSize(area.size());
    buttons->button(QDialogButtonBox::Ok)->setFocus();
    dialog.exec();
}

// Whether the text, as the message box would show it, takes at most
// `height` pixels wrapped at `wrapWidth`. A text with more characters than
// that many lines of the narrowest characters could hold does not fit and
// is not laid out at all.
bool FitsInHeight(const QString& shown, const QFontMetrics& metrics, int wrapWidth, int height)
{
    int narrowest = wrapWidth;
    for (const QChar c : QStringLiteral(" .,:;'!|ijl1"))
        narrowest = std::min(narrowest, metrics.horizontalAdvance(c));
    const qsizetype lines = height / std::max(1, metrics.lineSpacing()) + 1;
    const qsizetype mostCharacters = lines * (wrapWidth / std::max(1, narrowest) + 1);
    if (shown.size() > mostCharacters)
        return false;
    return metrics.boundingRect(QRect(0, 0, wrapWidth, INT_MAX / 2), Qt::TextWordWrap, shown).height() <= height;
}

} // namespace

void ShowErrorReport(const QString& caption, const QString& text, QWidget* parent)
{
    // A child of the main window, so that it opens centred on it (and on its screen).
    QMessageBox box(QMessageBox::Critical, caption, QString(), QMessageBox::Ok, parent);
    // The text is shown exactly as it reads: typed markup or entities stay text.
    box.setTextFormat(Qt::PlainText);
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    DescribeReport(&box, label, text);
    // A message box grows with its text and would leave the screen; a long
    // text makes it half the screen's width (500 pixels at most), and the
    // text wraps in what the icon and the margins leave of that, measured on
    // one line of words wider than the box. A text that would take more than
    // half the screen's height goes to a scrolling view.
    const QRect area = ReportArea(parent);
    const QFontMetrics metrics = label ? label->fontMetrics() : box.fontMetrics();
    int besideText = 0;
    if (label) {
        box.setText(QStringLiteral("word ").repeated(100));
        besideText = std::max(0, box.sizeHint().width() - label->sizeHint().width());
    }
    const int wrapWidth = std::max(metrics.averageCharWidth(), std::min(area.width() / 2, 500) - besideText);
    const QString shown = BreakableText(IsolatedQuote(text));
    if (!FitsInHeight(shown, metrics, wrapWidth, area.height() / 2)) {
        ShowLongReport(caption, box.iconPixmap(), text, parent, area);
        return;
    }
    box.setText(shown);
    box.exec();
}
