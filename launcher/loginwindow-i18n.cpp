/*
 * Looks up display text by key for the current language, and relabels the window when the language
 * changes. translate reads the table that initTranslations fills, so that must run first.
 * updateLanguage stores the code, re-translates the labelled widgets and saves the setting. The
 * menu path is onLanguageButtonClicked popping the menu, then onLanguageSelected passing the
 * action's data on.
 */
#include "loginwindow.h"

#include "translations.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPoint>
#include <QPushButton>
#include <QtDebug>

void LoginWindow::initTranslations()
{
    translations = vdi::builtinTranslations();
}

QString LoginWindow::translate(const QString& key) const
{
    // Two-level lookup: first by language code, then by key. A key missing from a known language
    // also comes back as the key itself.
    const auto language = translations.constFind(currentLanguage);
    if (language != translations.constEnd()) {
        const auto text = language->constFind(key);
        if (text != language->constEnd())
            return *text;
    }
    // No fallback to English: an unknown language shows the keys, which makes the fault obvious.
    return key;
}

void LoginWindow::updateLanguage(const QString& code)
{
    currentLanguage = code;
    qInfo() << "updateLanguage: language =" << code;

    titleLabel->setText(translate(QStringLiteral("title")));
    serverEdit->setPlaceholderText(translate(QStringLiteral("server")));
    usernameEdit->setPlaceholderText(translate(QStringLiteral("username")));
    passwordEdit->setPlaceholderText(translate(QStringLiteral("password")));
    rememberPasswordCheckBox->setText(translate(QStringLiteral("remember_password")));
    autoLoginCheckBox->setText(translate(QStringLiteral("auto_login")));
    loginButton->setText(translate(QStringLiteral("login")));
    vmListTitleLabel->setText(translate(QStringLiteral("vm_list_title")));
    backButton->setText(translate(QStringLiteral("back")));
    changePasswordButton->setText(translate(QStringLiteral("change_password")));
    refreshButton->setText(translate(QStringLiteral("refresh")));
    // Entries may be null, hence the check. Only the cards' Connect buttons are relabelled here.
    for (QPushButton* button : std::as_const(vmConnectButtons)) {
        if (button)
            button->setText(translate(QStringLiteral("connect")));
    }

    saveSettings();
}

void LoginWindow::onLanguageButtonClicked()
{
    // Opens the menu just below the button's bottom-left corner.
    languageMenu->popup(languageButton->mapToGlobal(QPoint(0, languageButton->height())));
}

void LoginWindow::onLanguageSelected(QAction* action)
{
    if (!action)
        return;
    updateLanguage(action->data().toString());
}
