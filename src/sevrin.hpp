#pragma once

// The firmware's main procedure: configures the cuff lines, the button and the converter, then
// shows the live pressure and runs a measurement for each press of the button, for ever.
[[noreturn]] void sevrin();
