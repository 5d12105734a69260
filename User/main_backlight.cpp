// Backlight and presence control.
#include "main.h"

// The backlight PWM and the presence tour come with their own work; until
// then the backlight pin is left as reset left it and the steps do nothing.
void PWM_init() {}

void main_LightStep(MainTaskLocals& l) { (void)l; }

void main_PresenceStep(MainTaskLocals& l) { (void)l; }
