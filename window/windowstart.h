// What the window program does around its window: a missing display, the toolkit's own
// messages, and running the capture's event loop inside the toolkit's.
#pragma once

// Keeps the toolkit's debug, info and warning messages off stderr, so that a service's log
// holds only the program's own lines; critical and fatal ones are still told. Setting
// VISTREL_QT_MESSAGES=1 or QT_LOGGING_RULES lets all of them through as the toolkit prints them.
// Call first, before the application object exists.
void QuietToolkitMessages();

// Without any display to show a window on, runs the window offscreen. True when it does, so
// that the program can say so once it knows it runs at all.
bool UseOffscreenWithoutDisplay(int argc, char** argv);

// Dispatches the program's main event loop (timers, signals) from the toolkit's event loop.
// Call once the application object exists.
void RunMainLoopInToolkit();
