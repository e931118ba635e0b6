// Qt's own texts (dialog buttons, the file dialog, context menus, its warnings) in Chinese, like
// the rest of the window, whatever the system's locale.
#pragma once

class QCoreApplication;

// Installs Qt's Chinese translations on app; false when they are not found.
bool InstallQtTranslations(QCoreApplication& app);
