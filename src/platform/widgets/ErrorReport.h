#pragma once

#include <QString>

class QWidget;

// The text of the error report for an exception's message: a full stop is
// appended unless the message is empty or already ends in a character up to
// and including the full stop (".", "!", ")" and the like).
QString ErrorReportText(const QString& message);

// The text with a break opportunity (an invisible zero-width space) between
// the characters of every run without spaces too long to fit a line, so
// that such a run wraps anywhere instead of widening its box. Shorter words
// are left as they are.
QString BreakableText(const QString& text);

// The error report as the user sees it: a modal box over the parent with the
// stop icon, the caption and one OK button, showing the text as plain text.
// A text too long for the screen the parent is on is shown in a view of
// bounded size that scrolls, selectable and copyable, so that the OK button
// stays on the screen.
void ShowErrorReport(const QString& caption, const QString& text, QWidget* parent);
