// Qt's own texts (dialog buttons, the file dialog, context menus, its warnings) in Chinese, like
// the rest of the window, whatever the system's locale.
#pragma once

class QCoreApplication;

// Makes Chinese (China) the default locale and installs Qt's Chinese translations on app; false
// when the translations are not found.
bool InstallQtTranslations(QCoreApplication& app);
