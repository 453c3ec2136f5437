#pragma once

// Start-up that fails says why in one line on standard error and exits with
// code 1, where Qt would print several lines, hang or crash:
// - Qt cannot reach a display: the platforms tried and the display or
//   Wayland socket each looked for; a display that gives no answer within
//   10 s of waiting (Qt would wait for ever); a platform plugin that could not even be
//   loaded, with the loader's reason (a library that could not be mapped
//   for want of memory, say) and the address space limit if there is one;
// - Qt cannot create a thread of its set-up (it would wait for it for ever);
// - the program crashes, or an exception escapes Qt's code, before the main
//   window is first drawn (Qt does not check every allocation).
// InstallDisplayFailureHandler goes just before the QApplication is made;
// RemoveDisplayFailureHandler right after it, when the display is open
// (what Qt wrote to standard error meanwhile, held until then, follows);
// EndStartUpWatch once the main window has been drawn.
void InstallDisplayFailureHandler(const char* programName);
void RemoveDisplayFailureHandler();
void EndStartUpWatch();
