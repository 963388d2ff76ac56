#pragma once

// Runs the install wizard from the banner to the completion screen.
// Returns the exit status: 0 after a completed run, 1 on a fatal path.
int runWizard();
