/*
 * Implements the profile dialogs with modal widget forms. Each method builds its form on the
 * stack, fills it, centres it, runs exec() and converts the outcome into the interface's result. A
 * pending termination request keeps any form from being shown. It is reported as a cancel or an
 * empty result, or, for the new-profile form, as a thrown Error.
 */
#include "WidgetProfileDialogs.h"

#include "Error.h"
#include "ProfileFieldWidgets.h"
#include "ProfileInfo.h"
#include "SelectProfile.h"
#include "UnixSignals.h"
#include "UserInfo.h"

#include <QLoggingCategory>

namespace vq {

namespace {
// Messages below warning level are dropped unless logging rules enable this category, so the
// chooser's info line is silent by default.
Q_LOGGING_CATEGORY(lcProfileDialogs, "veloqua.prompts", QtWarningMsg)
}

WidgetProfileDialogs::WidgetProfileDialogs(IPrompts &prompts, const IProfileLookups &lookups, QWidget *parent)
    : m_prompts(prompts)
    , m_lookups(lookups)
    , m_parent(parent)
{
}

std::optional<UserInput> WidgetProfileDialogs::UserInfo(const ComputerFacts &facts, const QString &countryCode)
{
    if (platform::TerminationRequested())
        return std::nullopt; // the program is ending: no dialog opens any more
    TFrmUserInfo dialog(m_prompts, m_lookups, m_parent);
    dialog.Prefill(facts, countryCode);
    CentreDialog(&dialog);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.Input();
}

ProfileInput WidgetProfileDialogs::NewProfile(const ComputerFacts &facts, const QStringList &existingNames)
{
    TFrmProfileInfo dialog(m_prompts, m_lookups, m_parent);
    dialog.PrepareNew(facts, existingNames);
    CentreDialog(&dialog);
    // Only OK closes this dialog; anything else means the program is being shut down under it.
    if (platform::TerminationRequested() || dialog.exec() != QDialog::Accepted)
        throw Error(QStringLiteral("The new profile was not completed."));
    return dialog.Input();
}

std::optional<ProfileInput> WidgetProfileDialogs::EditProfile(const QString &name, const ComputerFacts &facts,
                                                              const ProfileValues &stored)
{
    TFrmProfileInfo dialog(m_prompts, m_lookups, m_parent);
    dialog.PrepareEdit(name, facts, stored);
    CentreDialog(&dialog);
    if (platform::TerminationRequested() || dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.Input();
}

SelectProfileResult WidgetProfileDialogs::SelectProfile(const QString &heading, const QStringList &names)
{
    if (platform::TerminationRequested())
        return {SelectProfileResult::Cancel, QString()};
    TFrmSelectProfile dialog(m_parent);
    dialog.SetHeading(heading);
    dialog.AddNames(names);
    CentreDialog(&dialog);
    qCInfo(lcProfileDialogs, "profile chooser open");
    // CreateNew is the chooser's own result code; Rejected and any other code count as cancel.
    switch (dialog.exec()) {
    case QDialog::Accepted:
        return {SelectProfileResult::Select, dialog.SelectedName()};
    case TFrmSelectProfile::CreateNew:
        return {SelectProfileResult::CreateNew, QString()};
    default:
        return {SelectProfileResult::Cancel, QString()};
    }
}

} // namespace vq
