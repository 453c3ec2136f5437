#pragma once

// Qt gives up with a fatal error and several lines of text when it cannot
// reach a display. This turns that into one clear line on standard error and
// exit code 1. Install it just before constructing the QApplication and
// remove it right after.
void InstallDisplayFailureHandler(const char* programName);
void RemoveDisplayFailureHandler();
