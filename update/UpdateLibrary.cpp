#include "UpdateLibrary.h"

#include "Updater.h"
#include "WidgetPrompts.h"

#include <QPointer>
#include <QWidget>

#include <exception>

namespace {

QPointer<QWidget> g_parent;
vq::IPrompts *g_prompts = nullptr;

} // namespace

void SetApplicationHandle(std::uint32_t applicationHandle, void *prompts)
{
    g_parent = applicationHandle ? QWidget::find(WId(applicationHandle)) : nullptr;
    g_prompts = static_cast<vq::IPrompts *>(prompts);
}

bool CheckAndUpdate(const char *url, const char *password)
{
    vq::platform::WidgetPrompts ownPrompts;
    try {
        vq::update::UpdaterEnvironment env = vq::update::Updater::DefaultEnvironment();
        // The key this library was built for: empty unless the build named a release key (the
        // test suite builds its own copy with the development key).
        env.publicKey = QByteArray::fromHex(QByteArrayLiteral(VQ_UPDATE_KEY_HEX));
        env.prompts = g_prompts ? g_prompts : &ownPrompts;
        env.parent = g_parent;
        vq::update::Updater updater(std::move(env));
        return updater.checkAndUpdate(QUrl(QString::fromUtf8(url ? url : "")), QByteArray(password ? password : ""));
    } catch (const std::exception &e) {
        (g_prompts ? *g_prompts : ownPrompts)
            .messageBox(QString::fromLatin1(vq::update::kCaption), QString::fromLocal8Bit(e.what()), vq::MsgIcon::Error,
                        vq::MsgButton::Ok);
        return false;
    }
}
