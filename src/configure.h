#pragma once

// Asks for provider, key and model and runs the assistant's setup command;
// then offers the Discord step. Never ends the process.
void configureCorvale();
