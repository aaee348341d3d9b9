#pragma once

#include "ProductInfo.h"

#include <QDialog>

#include <memory>

namespace Ui {
class TAboutBox;
}

namespace vq {

// "About...": the product's name, version, copyright, trademarks, author and publication date.
class TAboutBox : public QDialog
{
    Q_OBJECT

public:
    // owner: the main window, whose caption the box's caption follows.
    explicit TAboutBox(QWidget *owner, const VersionValues &values = ProductVersionValues());
    ~TAboutBox() override;

    static constexpr int kHelpContext = 1000;

public slots:
    void Button1Click();

private:
    void FormCreate(const VersionValues &values);

    std::unique_ptr<Ui::TAboutBox> ui;
};

} // namespace vq
