#pragma once

// Client-side types of the binary-transfer web service: an echo of a text, a download of bytes and
// an upload of bytes, in document/literal style. The launcher only registers them; nothing creates
// a proxy or calls the service.

#include "platform/soap/InvokableRegistry.h"
#include "platform/soap/Remotable.h"

#include <QString>
#include <QStringView>
#include <memory>

namespace cvl {

// The service's XML namespace (ours to choose; it must end with "/", since the SOAP actions are
// built by appending to it). No endpoint address exists: nothing calls the service.
inline constexpr QStringView kBinaryTransferNamespace = u"http://carevale.com/BinaryTransfer/";

// Each message below is itself the literal parameter element of its operation
// (xoLiteralParam). Every property of the messages below is optional and nillable, and written only
// once it has been set: its _Specified test is false until its setter runs, whatever value that
// stores.
inline constexpr int kBinaryTransferElementFlags = soap::IS_OPTN | soap::IS_NLBL;

// The request of the echo.
class Echostring : public soap::TRemotable
{
public:
    Echostring() : TRemotable(soap::xoLiteralParam) {}

    const QString& stringValue() const { return FstringValue; }
    void SetstringValue(const QString& Value)
    {
        FstringValue = Value;
        FstringValue_Specified = true;
    }
    bool stringValue_Specified() const { return FstringValue_Specified; }

    static constexpr soap::TPublishedProperty Published[] = {
        {"stringValue", kBinaryTransferElementFlags}};

private:
    QString FstringValue;
    bool FstringValue_Specified = false;
};

// The response of the echo.
class EchostringResponse : public soap::TRemotable
{
public:
    EchostringResponse() : TRemotable(soap::xoLiteralParam) {}

    const QString& EchostringResult() const { return FEchostringResult; }
    void SetEchostringResult(const QString& Value)
    {
        FEchostringResult = Value;
        FEchostringResult_Specified = true;
    }
    bool EchostringResult_Specified() const { return FEchostringResult_Specified; }

    static constexpr soap::TPublishedProperty Published[] = {
        {"EchostringResult", kBinaryTransferElementFlags}};

private:
    QString FEchostringResult;
    bool FEchostringResult_Specified = false;
};

// The request of the download.
class BinaryDownload : public soap::TRemotable
{
public:
    BinaryDownload() : TRemotable(soap::xoLiteralParam) {}

    const QString& param() const { return Fparam; }
    void Setparam(const QString& Value)
    {
        Fparam = Value;
        Fparam_Specified = true;
    }
    bool param_Specified() const { return Fparam_Specified; }

    static constexpr soap::TPublishedProperty Published[] = {
        {"param", kBinaryTransferElementFlags}};

private:
    QString Fparam;
    bool Fparam_Specified = false;
};

// The response of the download.
class BinaryDownloadResponse : public soap::TRemotable
{
public:
    BinaryDownloadResponse() : TRemotable(soap::xoLiteralParam) {}

    const soap::TByteDynArray& BinaryDownloadResult() const { return FBinaryDownloadResult; }
    void SetBinaryDownloadResult(const soap::TByteDynArray& Value)
    {
        FBinaryDownloadResult = Value;
        FBinaryDownloadResult_Specified = true;
    }
    bool BinaryDownloadResult_Specified() const { return FBinaryDownloadResult_Specified; }

    const QString& results() const { return Fresults; }
    void Setresults(const QString& Value)
    {
        Fresults = Value;
        Fresults_Specified = true;
    }
    bool results_Specified() const { return Fresults_Specified; }

    static constexpr soap::TPublishedProperty Published[] = {
        {"BinaryDownloadResult", kBinaryTransferElementFlags},
        {"results", kBinaryTransferElementFlags}};

private:
    soap::TByteDynArray FBinaryDownloadResult;
    bool FBinaryDownloadResult_Specified = false;
    QString Fresults;
    bool Fresults_Specified = false;
};

// The request of the upload.
class BinaryUpload : public soap::TRemotable
{
public:
    BinaryUpload() : TRemotable(soap::xoLiteralParam) {}

    const QString& param() const { return Fparam; }
    void Setparam(const QString& Value)
    {
        Fparam = Value;
        Fparam_Specified = true;
    }
    bool param_Specified() const { return Fparam_Specified; }

    const soap::TByteDynArray& data() const { return Fdata; }
    void Setdata(const soap::TByteDynArray& Value)
    {
        Fdata = Value;
        Fdata_Specified = true;
    }
    bool data_Specified() const { return Fdata_Specified; }

    static constexpr soap::TPublishedProperty Published[] = {{"param", kBinaryTransferElementFlags},
                                                             {"data", kBinaryTransferElementFlags}};

private:
    QString Fparam;
    bool Fparam_Specified = false;
    soap::TByteDynArray Fdata;
    bool Fdata_Specified = false;
};

// The response of the upload.
class BinaryUploadResponse : public soap::TRemotable
{
public:
    BinaryUploadResponse() : TRemotable(soap::xoLiteralParam) {}

    const QString& BinaryUploadResult() const { return FBinaryUploadResult; }
    void SetBinaryUploadResult(const QString& Value)
    {
        FBinaryUploadResult = Value;
        FBinaryUploadResult_Specified = true;
    }
    bool BinaryUploadResult_Specified() const { return FBinaryUploadResult_Specified; }

    static constexpr soap::TPublishedProperty Published[] = {
        {"BinaryUploadResult", kBinaryTransferElementFlags}};

private:
    QString FBinaryUploadResult;
    bool FBinaryUploadResult_Specified = false;
};

// The service's operations; each takes its request as the one argument "parameters" and gives its
// response to the caller.
class IBinaryTransfer : public soap::IInvokable
{
public:
    static constexpr QStringView IID = u"{F37740F0-D97B-3D5D-B772-6E17219F7645}";
    static constexpr QStringView InterfaceName = u"IBinaryTransfer";

    virtual std::unique_ptr<EchostringResponse> Echostring(const cvl::Echostring& parameters) = 0;
    virtual std::unique_ptr<BinaryDownloadResponse>
    BinaryDownload(const cvl::BinaryDownload& parameters) = 0;
    virtual std::unique_ptr<BinaryUploadResponse>
    BinaryUpload(const cvl::BinaryUpload& parameters) = 0;
};

// Registers the interface and its message classes with the process's SOAP registries. Runs once
// at start-up; running it again changes nothing.
void RegisterBinaryTransferTypes();

} // namespace cvl
