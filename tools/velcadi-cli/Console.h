#pragma once

// Main thread: whether standard error is a terminal that shows the progress
// line as it is drawn (redrawn in place with a carriage return and an erase
// to the end of the line). False for a file or a pipe.
bool StandardErrorIsTerminal();
