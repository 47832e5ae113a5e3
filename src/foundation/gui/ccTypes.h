/*
 * Declares the enumerations that the standard controls take as property types. Q_NAMESPACE, and a
 * Q_ENUM_NS after each enum, register them with Qt's meta-object system so properties can read,
 * write and name their values as strings.
 */
#pragma once

#include <QObject>
#include <cstdint>

namespace cvl {

// Q_NAMESPACE must come before any Q_ENUM_NS in this namespace; without it the enums get no
// meta-object.
Q_NAMESPACE

// The border a form chooses for a text or choice field; the read-only state decides the rest.
enum class TBorderType : quint8
{
    btNormal = 0,
    btRequired = 1,
};
Q_ENUM_NS(TBorderType)

enum class TcxEditDropDownListStyle
{
    lsEditList,
    lsEditFixedList,
    lsFixedList,
};
Q_ENUM_NS(TcxEditDropDownListStyle)

enum class TcxCheckBoxNullValueShowingStyle
{
    nssUnchecked,
    nssInactive,
    nssGrayedChecked,
};
Q_ENUM_NS(TcxCheckBoxNullValueShowingStyle)

enum class TccButtonType : std::uint8_t
{
    // btUser is first (value 0) and is the kind a TccButton starts with. It is also the one kind
    // for which ButtonTypeCaption gives no caption, so the button keeps its own.
    btUser,
    btNew,
    btEdit,
    btDelete,
    btOK,
    btCancel,
    btClose,
    btSave,
    btExit,
    btSelectAll,
    btDeselectAll,
    btClear,
    btSearch,
    btReplicate,
    btSelectArrow,
    btDeselectArrow,
    btSelectAllArrow,
    btDeselectAllArrow,
    btMoveUp,
    btMoveDown,
    btSubscriber,
    btGotoError,
    btRefresh,
    btShowCalc,
    btViewList,
    btImaging,
    btZoomIn,
    btZoomOut,
    btAction,
    btBatch,
    btNext,
    btBack,
    btFinish,
    btMemo,
    btFilter,
    btNewIns,
    btNewSelf,
    btNewSection,
    btNewQuestion,
    btEditSection,
    btEditQuestion,
    btTemplate,
};
Q_ENUM_NS(TccButtonType)

enum class TccPanelType : std::uint8_t
{
    ptUser,
    ptFlat,
    ptData,
    ptButton,
    ptUserColor,
};
Q_ENUM_NS(TccPanelType)

enum class TBevelCut
{
    bvNone,
    bvLowered,
    bvRaised,
    bvSpace,
};
Q_ENUM_NS(TBevelCut)

enum class TAlign
{
    alNone,
    alTop,
    alBottom,
    alLeft,
    alRight,
    alClient,
};
Q_ENUM_NS(TAlign)

} // namespace cvl
