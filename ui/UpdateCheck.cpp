/*
 * Connects the program to the update library: UpdateDescriptionUrl derives the description address
 * from the service endpoint, and CheckForUpdates hands the library the window and prompts, runs
 * the check, then clears them again.
 */
#include "UpdateCheck.h"

#include "Prompts.h"
#include "UpdateLibrary.h"

#include <QUrl>
#include <QWidget>

namespace vq {

QString UpdateDescriptionUrl(const QString &serviceEndpoint)
{
    // Host and port of the endpoint are kept; scheme, path, query, fragment and user info are
    // replaced.
    QUrl url(serviceEndpoint);
    url.setScheme(QStringLiteral("http"));
    url.setPath(QStringLiteral("/updates/veloqua/veloqua.upd"));
    url.setQuery(QString());
    url.setFragment(QString());
    url.setUserInfo(QString());
    return url.toString();
}

bool CheckForUpdates(QWidget *window, IPrompts *prompts, const QString &descriptionUrl)
{
    SetApplicationHandle(window ? std::uint32_t(window->winId()) : 0, prompts);
    const bool started = CheckAndUpdate(descriptionUrl.toUtf8().constData(), kUpdatePassword);
    SetApplicationHandle(0, nullptr);
    return started;
}

} // namespace vq
