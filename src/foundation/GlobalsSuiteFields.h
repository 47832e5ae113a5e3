#pragma once

// The run-time fields that the suite's modules share through the settings object and that the
// launcher never touches: user and practice, permissions, feature flags, limits. They stay members
// of TGlobal (its base) so the suite's code finds them where it expects them; TGlobal's
// constructor gives the few that have a start value other than empty, zero or false.

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

namespace cvl {

// Fixed-point amount with four decimals, as the suite's Currency.
using TCurrency = std::int64_t;

// Captions of the user-defined fields.
struct TUdfLabels
{
    std::array<QString, 4> arEmployerUdf;
    std::array<QString, 4> arStaffUdf;
    std::array<QString, 4> arFacilityUdf;
    std::array<QString, 4> arReferralUdf;
    std::array<QString, 4> arPolicyUdf;
    std::array<QString, 10> arPatientUdf;
    std::array<int, 4> aiPolicyUdfReq{};
    std::array<QString, 4> arAnesthesiaTypeUdf;
};

// The current imaging annotation record.
struct TImagingAnnotation
{
    std::array<QString, 12> arICD;
    std::array<QString, 20> arCPT, arMod1, arMod2, arMod3, arRank, arRltd;
    std::array<QString, 8> arPCS;
    QDateTime dtService, dtRemit;
    QString sDocNo, sPaymentMethod, sVisitTypeID, sBatchID, sBatchPracIdVerify, sPatientID,
        sPatient, sTransBatchID, sNextImageID, sFacility, sLocation;
    std::array<QString, 5> sCPT, sASA, Mod1, Mod2, Mod3;
    QString sCPTSec, sASASec, Mod1Sec, Mod2Sec, Mod3Sec, sCaseLogID;
};

// In the suite's declared order, less the fields TGlobal declares itself.
struct TGlobalSuiteFields
{
    QString DomainName, PracticeName;
    bool PracticeSkipSalutation = false;
    QString UserGroupID, UserID, UserName;
    bool SystemAdmin = false, PracticeAdmin = false, SystemTaskView = false,
         IsSystemTaskPrint = false, IsSystemTaskExport = false, TicklerAdmin = false,
         SuperAdmin = false, UpperCaseOnly = false;
    QString AreaCode, LastVisitDate, UpdatePractice, UpdateName;
    bool ScanSelect = false;
    QString BugUser;
    bool ToolKitOnly = false, ToolKitOnly_User = false, ToolKitOnly_Company = false;
    std::int32_t MainWindowTop = 0, MainWindowLeft = 0;
    QString PracticeType, EMail;
    bool StartWizard = false;
    QString LastTaskKey, LastTaskID;
    bool ModuleQA = false, ModuleInvoice = false, PatNoMod = false;
    QString TicklerUserID, TicklerPracticeID;
    QDateTime TicklerDate;
    bool TicklerShowClosed = false, bIsLimitPay = false;
    TCurrency LimitSelfPay = 0, LimitSelfAdj = 0, LimitInsPay = 0, LimitInsAdj = 0;

    bool bIsFinancialRecap = false, bIsDemoChargeCopy = false, bIsChargeImport = false,
         bIsCallSlotTracking = false, bHB128Processing = false, bIsPQRSImport = false;
    std::int32_t iServerMsgChkTime = 0;
    bool bIsTarnMonthEndRpt = false, bIsTarn = false, bIsIncludeResTime = false,
         JumpKeyDown = false;

    bool bBreakOutImaging = false;
    QObject* frmCenter = nullptr;   // not owned
    QObject* frmImageEOB = nullptr; // not owned
    QString LastModule, LastAstaOpen, WorkField1, PathImage;
    bool bIsCubeExport = false;
    std::int64_t AstaTimeoutMSec = 0;

    bool bIsImagingWorkflow = false, bIsTicketTracking = false, bIsAssignTicketNo = false,
         bIsDistribTracking = false, bIsMediCalSplitClaim = false, bIsEnhancedRefunds = false,
         bIsTIATracking = false, bIsIncludeResidentMins = false, ModuleBillingSnapshot = false,
         PaymentEntryCanEditAllowed = false;
    QString DotnetURL;
    bool bIsProvHoursReport = false, bIsWaterfallReport = false;
    QString OnlineHelpURL;
    bool SkipControlCheck = false;
    QString CarevaleId;

    bool IsASCBilling = false, bisAQIInterface = false, bIsEmdeon = false, bIsAuditVisit = false,
         bIsOpenTempoExport = false, bIsCSVQualityExport = false, bIsRevSpring = false,
         bIsMedlytix = false, bIs3rdPartySelfPay = false, bIsNSA = false, bIsAutoReissue = false,
         bIsCMS1500Image = false, bIsChartCaptureApp = false, bIsPrintMailExport = false,
         bIsConcurrencyCarveMinute = false, bIsAdvancedeligibilityEdit = false,
         bIsCodingEdits = false, bIsLumetraExport = false, bIsAccountClassPrompt = false;

    // The second and third of the suite's four string lists; no use here.
    QStringList StringList2, StringList3;
};

} // namespace cvl
