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

// The text as the report shows it: a text quoted in the message (from an
// opening apostrophe at its start to the last apostrophe) is enclosed in a
// first-strong isolate (U+2068 ... U+2069), so that directional marks typed
// into it (U+202E and the like, isolates that are never closed or never
// opened included) act inside the quotes only and cannot reorder the
// sentence around them. Any other message is left as it is.
QString IsolatedQuote(const QString& text);

// The error report as the user sees it: a modal box over the parent with the
// stop icon, the caption and one OK button, showing the text as plain text.
// A text too long for the screen the parent is on is shown in a view of
// bounded size that scrolls, selectable and copyable, so that the OK button
// stays on the screen. Which of the two it takes is settled before anything
// lays out a text longer than the box could ever hold, and the scrolling view
// lays out only what it shows, so that a report of any length opens at once.
// Assistive technology is given the text as typed, without the isolates.
void ShowErrorReport(const QString& caption, const QString& text, QWidget* parent);
