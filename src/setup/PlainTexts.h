#pragma once
// Labels and message boxes show their words as they are. Much of what they show comes from outside (a
// logger's reply, a listed name, a file's name, an update server's description or reason phrase), and
// Qt's automatic format would take such words for markup wherever they sit in a message. No window of
// the program means its texts as markup, so one rule holds for the whole application: every label,
// the message boxes' own included, is plain text.

// Installs the rule on the application; once is enough, and later calls do nothing.
void ShowTextsPlain();
