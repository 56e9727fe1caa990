// SPDX-License-Identifier: MIT
#pragma once

// The window's own figure: the GUI thread's share of a core while a meter sends at full line
// rate, with the trend window closed and then open. Makes its own QApplication (offscreen
// when there is no display) and prints its figures; returns the exit code.
int runWindowBench(int argc, char *argv[]);
