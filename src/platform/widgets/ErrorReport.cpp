#include "platform/widgets/ErrorReport.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <climits>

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
    auto* view = new QPlainTextEdit(&dialog);
    view->setPlainText(text);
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

} // namespace

void ShowErrorReport(const QString& caption, const QString& text, QWidget* parent)
{
    // A child of the main window, so that it opens centred on it (and on its screen).
    QMessageBox box(QMessageBox::Critical, caption, QString(), QMessageBox::Ok, parent);
    // The text is shown exactly as it reads: typed markup or entities stay text.
    box.setTextFormat(Qt::PlainText);
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    DescribeReport(&box, label, text);
    box.setText(BreakableText(text));
    // A message box grows with its text and would leave the screen; a long
    // text makes it half the screen's width (500 pixels at most), and the
    // text wraps in what the icon and the margins leave of that. A text that
    // would take more than half the screen's height goes to a scrolling view.
    const QRect area = ReportArea(parent);
    const QFontMetrics metrics = label ? label->fontMetrics() : box.fontMetrics();
    const int besideText = label ? box.sizeHint().width() - label->sizeHint().width() : 0;
    const int wrapWidth = std::max(1, std::min(area.width() / 2, 500) - besideText);
    const int height =
        metrics.boundingRect(QRect(0, 0, wrapWidth, INT_MAX / 2), Qt::TextWordWrap, box.text()).height();
    if (height <= area.height() / 2)
        box.exec();
    else
        ShowLongReport(caption, box.iconPixmap(), text, parent, area);
}

