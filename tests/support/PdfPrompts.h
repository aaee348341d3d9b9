#pragma once

// Header only: the tests that print link Qt's print support, the support library does not.
#include "ScriptedPrompts.h"

#include <QPrinter>
#include <QProcess>
#include <QString>

namespace vq::test {

// Answers the print dialog by sending the job to a PDF file.
class PdfPrompts : public ScriptedPrompts
{
public:
    QString pdf;
    bool printDialog(QPrinter &printer) override
    {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return ScriptedPrompts::printDialog(printer);
    }
};

// The text of a PDF as pdftotext lays it out.
inline QString PdfText(const QString &pdf)
{
    QProcess process;
    process.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

} // namespace vq::test
