/* OpenMAX IL core of the simulated board: the types, constants and calls the system uses
 * of the IL 1.1 interface, with the TI vendor indexes and records of the video processing
 * components. Written for this system; the board's own headers take its place there.
 *
 * The calls are functions here (macros over the component record on the board); their
 * arguments and results are the same. Components are registered by name with the core
 * (omx_component.h) and created by OMX_GetHandle. */
#ifndef TVO_OMX_IL_H
#define TVO_OMX_IL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef uint8_t OMX_U8;
typedef int8_t OMX_S8;
typedef uint16_t OMX_U16;
typedef int16_t OMX_S16;
typedef uint32_t OMX_U32;
typedef int32_t OMX_S32;
typedef uint64_t OMX_U64;
typedef int64_t OMX_S64;
typedef int64_t OMX_TICKS;
typedef void *OMX_PTR;
typedef char *OMX_STRING;
typedef void *OMX_HANDLETYPE;

typedef enum OMX_BOOL {
    OMX_FALSE = 0,
    OMX_TRUE = 1,
} OMX_BOOL;

typedef union OMX_VERSIONTYPE {
    struct {
        OMX_U8 nVersionMajor;
        OMX_U8 nVersionMinor;
        OMX_U8 nRevision;
        OMX_U8 nStep;
    } s;
    OMX_U32 nVersion;
} OMX_VERSIONTYPE;

#define OMX_VERSION_MAJOR 1
#define OMX_VERSION_MINOR 1

/* Error codes, in the order of the IL enumeration (names by tvo_omx_ErrorToStr). */
typedef enum OMX_ERRORTYPE {
    OMX_ErrorNone = 0,
    OMX_ErrorInsufficientResources = (OMX_S32)0x80001000,
    OMX_ErrorUndefined = (OMX_S32)0x80001001,
    OMX_ErrorInvalidComponentName = (OMX_S32)0x80001002,
    OMX_ErrorComponentNotFound = (OMX_S32)0x80001003,
    OMX_ErrorInvalidComponent = (OMX_S32)0x80001004,
    OMX_ErrorBadParameter = (OMX_S32)0x80001005,
    OMX_ErrorNotImplemented = (OMX_S32)0x80001006,
    OMX_ErrorUnderflow = (OMX_S32)0x80001007,
    OMX_ErrorOverflow = (OMX_S32)0x80001008,
    OMX_ErrorHardware = (OMX_S32)0x80001009,
    OMX_ErrorInvalidState = (OMX_S32)0x8000100A,
    OMX_ErrorStreamCorrupt = (OMX_S32)0x8000100B,
    OMX_ErrorPortsNotCompatible = (OMX_S32)0x8000100C,
    OMX_ErrorResourcesLost = (OMX_S32)0x8000100D,
    OMX_ErrorNoMore = (OMX_S32)0x8000100E,
    OMX_ErrorVersionMismatch = (OMX_S32)0x8000100F,
    OMX_ErrorNotReady = (OMX_S32)0x80001010,
    OMX_ErrorTimeout = (OMX_S32)0x80001011,
    OMX_ErrorSameState = (OMX_S32)0x80001012,
    OMX_ErrorIncorrectStateTransition = (OMX_S32)0x80001017,
    OMX_ErrorIncorrectStateOperation = (OMX_S32)0x80001018,
    OMX_ErrorUnsupportedSetting = (OMX_S32)0x80001019,
    OMX_ErrorUnsupportedIndex = (OMX_S32)0x8000101A,
    OMX_ErrorBadPortIndex = (OMX_S32)0x8000101B,
    OMX_ErrorPortUnpopulated = (OMX_S32)0x8000101C,
    OMX_ErrorFormatNotDetected = (OMX_S32)0x80001020,
} OMX_ERRORTYPE;

typedef enum OMX_STATETYPE {
    OMX_StateInvalid = 0,
    OMX_StateLoaded = 1,
    OMX_StateIdle = 2,
    OMX_StateExecuting = 3,
    OMX_StatePause = 4,
    OMX_StateWaitForResources = 5,
} OMX_STATETYPE;

typedef enum OMX_COMMANDTYPE {
    OMX_CommandStateSet = 0,
    OMX_CommandFlush = 1,
    OMX_CommandPortDisable = 2,
    OMX_CommandPortEnable = 3,
    OMX_CommandMarkBuffer = 4,
} OMX_COMMANDTYPE;

typedef enum OMX_EVENTTYPE {
    OMX_EventCmdComplete = 0,
    OMX_EventError = 1,
    OMX_EventMark = 2,
    OMX_EventPortSettingsChanged = 3,
    OMX_EventBufferFlag = 4,
} OMX_EVENTTYPE;

#define OMX_ALL 0xFFFFFFFFu
#define OMX_BUFFERFLAG_EOS 0x00000001u

typedef enum OMX_DIRTYPE {
    OMX_DirInput = 0,
    OMX_DirOutput = 1,
} OMX_DIRTYPE;

typedef enum OMX_PORTDOMAINTYPE {
    OMX_PortDomainAudio = 0,
    OMX_PortDomainVideo = 1,
    OMX_PortDomainImage = 2,
    OMX_PortDomainOther = 3,
} OMX_PORTDOMAINTYPE;

typedef enum OMX_COLOR_FORMATTYPE {
    OMX_COLOR_FormatUnused = 0,
    OMX_COLOR_FormatYCbYCr = 25, /* YUYV 4:2:2, two bytes a pixel */
    /* video decoder OMX.TI.DUCATI.VIDDEC */
    OMX_COLOR_FormatYUV420Planar = 19,     /* the input port's nominal format */
    OMX_COLOR_FormatYUV420SemiPlanar = 21, /* NV12: luma plane, then interleaved CbCr */
} OMX_COLOR_FORMATTYPE;

typedef enum OMX_VIDEO_CODINGTYPE {
    OMX_VIDEO_CodingUnused = 0,
    /* video decoder OMX.TI.DUCATI.VIDDEC */
    OMX_VIDEO_CodingMPEG2 = 2,
    OMX_VIDEO_CodingAVC = 7,
} OMX_VIDEO_CODINGTYPE;

/* Audio codings, numbered as in the IL enumeration (the ones between are not used here). */
typedef enum OMX_AUDIO_CODINGTYPE {
    OMX_AUDIO_CodingUnused = 0,
    OMX_AUDIO_CodingPCM = 2,
    OMX_AUDIO_CodingAAC = 21,
    OMX_AUDIO_CodingMP3 = 22,
} OMX_AUDIO_CODINGTYPE;

typedef enum OMX_INDEXTYPE {
    OMX_IndexParamAudioInit = 0x01000002, /* OMX_PORT_PARAM_TYPE */
    OMX_IndexParamPortDefinition = 0x02000001,
    OMX_IndexParamAudioAac = 0x04000003, /* OMX_AUDIO_PARAM_AACPROFILETYPE */
    /* TI vendor indexes of the video processing components */
    OMX_TI_IndexParamBuffMemType = 0x7F00005E,
    OMX_TI_IndexParamVFCCHwPortID = 0x7F000066,
    OMX_TI_IndexParamVFCCHwPortProperties = 0x7F000067,
    /* video decoder OMX.TI.DUCATI.VIDDEC */
    OMX_IndexParamVideoInit = 0x01000004,             /* OMX_PORT_PARAM_TYPE */
    OMX_TI_IndexParamDecBuffMemType = 0x7F00005F,     /* OMX_PARAM_BUFFER_MEMORYTYPE, per port */
    OMX_TI_IndexParamVidDecStaticParams = 0x7F000013, /* OMX_TI_VIDDEC_STATICPARAMS, port 1 */
    /* scaler "OMX.TI.VPSSM3.VFPC.INDTXSCWB" */
    OMX_TI_IndexConfigVidChResolution = 0x7F00005D, /* OMX_CONFIG_VIDCHANNEL_RESOLUTION */
    OMX_TI_IndexParamVFPCNumChPerHandle = 0x7F000062, /* OMX_PARAM_VFPC_NUMCHANNELPERHANDLE */
    OMX_TI_IndexConfigAlgEnable = 0x7F000063, /* OMX_CONFIG_ALG_ENABLE */
} OMX_INDEXTYPE;

typedef struct OMX_VIDEO_PORTDEFINITIONTYPE {
    OMX_STRING cMIMEType;
    OMX_U32 nFrameWidth;
    OMX_U32 nFrameHeight;
    OMX_S32 nStride;
    OMX_U32 nSliceHeight;
    OMX_U32 nBitrate;
    OMX_U32 xFramerate; /* Q16 frames per second */
    OMX_BOOL bFlagErrorConcealment;
    OMX_VIDEO_CODINGTYPE eCompressionFormat;
    OMX_COLOR_FORMATTYPE eColorFormat;
} OMX_VIDEO_PORTDEFINITIONTYPE;

typedef struct OMX_AUDIO_PORTDEFINITIONTYPE {
    OMX_STRING cMIMEType;
    OMX_PTR pNativeRender;
    OMX_BOOL bFlagErrorConcealment;
    OMX_AUDIO_CODINGTYPE eEncoding;
} OMX_AUDIO_PORTDEFINITIONTYPE;

typedef struct OMX_PARAM_PORTDEFINITIONTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_DIRTYPE eDir;
    OMX_U32 nBufferCountActual;
    OMX_U32 nBufferCountMin;
    OMX_U32 nBufferSize;
    OMX_BOOL bEnabled;
    OMX_BOOL bPopulated;
    OMX_PORTDOMAINTYPE eDomain;
    union {
        OMX_AUDIO_PORTDEFINITIONTYPE audio;
        OMX_VIDEO_PORTDEFINITIONTYPE video;
    } format;
    OMX_BOOL bBuffersContiguous;
    OMX_U32 nBufferAlignment;
} OMX_PARAM_PORTDEFINITIONTYPE;

/* OMX_IndexParamAudioInit: the ports of a component's audio domain. */
typedef struct OMX_PORT_PARAM_TYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPorts;
    OMX_U32 nStartPortNumber;
} OMX_PORT_PARAM_TYPE;

typedef enum OMX_AUDIO_AACPROFILETYPE {
    OMX_AUDIO_AACObjectNull = 0,
    OMX_AUDIO_AACObjectMain = 1,
    OMX_AUDIO_AACObjectLC = 2,
} OMX_AUDIO_AACPROFILETYPE;

typedef enum OMX_AUDIO_AACSTREAMFORMATTYPE {
    OMX_AUDIO_AACStreamFormatMP2ADTS = 0,
    OMX_AUDIO_AACStreamFormatMP4ADTS = 1,
    OMX_AUDIO_AACStreamFormatMP4LOAS = 2,
    OMX_AUDIO_AACStreamFormatMP4LATM = 3,
    OMX_AUDIO_AACStreamFormatADIF = 4,
    OMX_AUDIO_AACStreamFormatMP4FF = 5,
    OMX_AUDIO_AACStreamFormatRAW = 6,
} OMX_AUDIO_AACSTREAMFORMATTYPE;

typedef enum OMX_AUDIO_CHANNELMODETYPE {
    OMX_AUDIO_ChannelModeStereo = 0,
    OMX_AUDIO_ChannelModeJointStereo = 1,
    OMX_AUDIO_ChannelModeDual = 2,
    OMX_AUDIO_ChannelModeMono = 3,
} OMX_AUDIO_CHANNELMODETYPE;

/* OMX_IndexParamAudioAac: the AAC stream on an input port. */
typedef struct OMX_AUDIO_PARAM_AACPROFILETYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 nChannels;
    OMX_U32 nSampleRate;
    OMX_U32 nBitRate;
    OMX_U32 nAudioBandWidth;
    OMX_U32 nFrameLength;
    OMX_U32 nAACtools;
    OMX_U32 nAACERtools;
    OMX_AUDIO_AACPROFILETYPE eAACProfile;
    OMX_AUDIO_AACSTREAMFORMATTYPE eAACStreamFormat;
    OMX_AUDIO_CHANNELMODETYPE eChannelMode;
} OMX_AUDIO_PARAM_AACPROFILETYPE;

typedef struct OMX_BUFFERHEADERTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U8 *pBuffer;
    OMX_U32 nAllocLen;
    OMX_U32 nFilledLen;
    OMX_U32 nOffset;
    OMX_PTR pAppPrivate;
    OMX_PTR pPlatformPrivate;
    OMX_TICKS nTimeStamp;
    OMX_U32 nFlags;
    OMX_U32 nOutputPortIndex;
    OMX_U32 nInputPortIndex;
} OMX_BUFFERHEADERTYPE;

typedef struct OMX_CALLBACKTYPE {
    OMX_ERRORTYPE (*EventHandler)(OMX_HANDLETYPE hComponent, OMX_PTR pAppData, OMX_EVENTTYPE eEvent, OMX_U32 nData1,
                                  OMX_U32 nData2, OMX_PTR pEventData);
    OMX_ERRORTYPE (*EmptyBufferDone)(OMX_HANDLETYPE hComponent, OMX_PTR pAppData, OMX_BUFFERHEADERTYPE *pBuffer);
    OMX_ERRORTYPE (*FillBufferDone)(OMX_HANDLETYPE hComponent, OMX_PTR pAppData, OMX_BUFFERHEADERTYPE *pBuffer);
} OMX_CALLBACKTYPE;

/* ---- TI vendor records ---- */

/* OMX_TI_IndexParamBuffMemType: where the port's buffers live. */
typedef enum OMX_BUFFER_MEMORY_TYPE {
    OMX_BUFFER_MEMORY_DEFAULT = 0,
    OMX_BUFFER_MEMORY_TILED = 1, /* the capture port's setting */
} OMX_BUFFER_MEMORY_TYPE;

typedef struct OMX_PARAM_BUFFER_MEMORYTYPE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 eBufMemoryType; /* OMX_BUFFER_MEMORY_TYPE */
} OMX_PARAM_BUFFER_MEMORYTYPE;

/* OMX_TI_IndexParamVFCCHwPortID: the capture hardware port. */
typedef struct OMX_PARAM_VFCC_HWPORT_ID {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 eHwPortId; /* 1, 3 or 4 */
} OMX_PARAM_VFCC_HWPORT_ID;

/* OMX_TI_IndexParamVFCCHwPortProperties: 44 bytes, eleven 32-bit values. */
typedef struct OMX_PARAM_VFCC_HWPORT_PROPERTIES {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 eCaptMode;          /* 1 */
    OMX_U32 eVifMode;           /* interface width: 1 eight bits, 2 sixteen bits */
    OMX_U32 eInColorFormat;     /* OMX_COLOR_FORMATTYPE */
    OMX_U32 eScanType;          /* 1 progressive, 2 interlaced */
    OMX_U32 nMaxWidth;
    OMX_U32 nMaxHeight;
    OMX_U32 nMaxChnlsPerHwPort;
    OMX_U32 bFieldMerged;
} OMX_PARAM_VFCC_HWPORT_PROPERTIES;

#define OMX_VIDEO_SCAN_PROGRESSIVE 1
#define OMX_VIDEO_SCAN_INTERLACED 2

/* ---- video decoder OMX.TI.DUCATI.VIDDEC ---- */

/* OMX_TI_IndexParamVidDecStaticParams: the decoder's creation parameters, 160 bytes; only the
 * H.264 level (byte 120, 13 = level 4.2) is named here. */
typedef struct OMX_TI_VIDDEC_STATICPARAMS {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 nOther[27];
    OMX_U32 nPresetLevelIdc;
    OMX_U32 nRest[9];
} OMX_TI_VIDDEC_STATICPARAMS;

/* Borders the decoder keeps around an H.264 picture in its output buffers: PADX pixels left
 * and right, PADY lines; the buffer has 4 x PADY lines besides the picture. */
#define OMX_TI_VIDDEC_H264_PADX 32
#define OMX_TI_VIDDEC_H264_PADY 24

/* scaler "OMX.TI.VPSSM3.VFPC.INDTXSCWB" */

/* OMX_TI_IndexConfigVidChResolution: a channel's frame geometry in one direction. */
typedef struct OMX_CONFIG_VIDCHANNEL_RESOLUTION {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 nChId;
    OMX_DIRTYPE eDir;
    OMX_U32 Frm0Width;
    OMX_U32 Frm0Height;
    OMX_U32 Frm0Pitch; /* bytes a line (of the luma plane for 4:2:0 input) */
    OMX_U32 Frm1Width;
    OMX_U32 Frm1Height;
    OMX_U32 Frm1Pitch;
    OMX_U32 FrmStartX;
    OMX_U32 FrmStartY;
    OMX_U32 FrmCropWidth;
    OMX_U32 FrmCropHeight;
} OMX_CONFIG_VIDCHANNEL_RESOLUTION;

/* OMX_TI_IndexParamVFPCNumChPerHandle: channels of one component. */
typedef struct OMX_PARAM_VFPC_NUMCHANNELPERHANDLE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nNumChannelsPerHandle;
} OMX_PARAM_VFPC_NUMCHANNELPERHANDLE;

/* OMX_TI_IndexConfigAlgEnable: 1 in bAlgBypass passes the channel through unscaled. */
typedef struct OMX_CONFIG_ALG_ENABLE {
    OMX_U32 nSize;
    OMX_VERSIONTYPE nVersion;
    OMX_U32 nPortIndex;
    OMX_U32 nChId;
    OMX_BOOL bAlgBypass;
} OMX_CONFIG_ALG_ENABLE;

/* ---- the core ---- */

OMX_ERRORTYPE OMX_Init(void);
OMX_ERRORTYPE OMX_Deinit(void);
OMX_ERRORTYPE OMX_GetHandle(OMX_HANDLETYPE *pHandle, OMX_STRING cComponentName, OMX_PTR pAppData,
                            OMX_CALLBACKTYPE *pCallBacks);
OMX_ERRORTYPE OMX_FreeHandle(OMX_HANDLETYPE hComponent);

/* ---- component calls ---- */

OMX_ERRORTYPE OMX_SendCommand(OMX_HANDLETYPE hComponent, OMX_COMMANDTYPE Cmd, OMX_U32 nParam, OMX_PTR pCmdData);
OMX_ERRORTYPE OMX_GetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pParam);
OMX_ERRORTYPE OMX_SetParameter(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pParam);
OMX_ERRORTYPE OMX_GetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pConfig);
OMX_ERRORTYPE OMX_SetConfig(OMX_HANDLETYPE hComponent, OMX_INDEXTYPE nIndex, OMX_PTR pConfig);
OMX_ERRORTYPE OMX_GetState(OMX_HANDLETYPE hComponent, OMX_STATETYPE *pState);
OMX_ERRORTYPE OMX_AllocateBuffer(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE **ppBuffer, OMX_U32 nPortIndex,
                                 OMX_PTR pAppPrivate, OMX_U32 nSizeBytes);
OMX_ERRORTYPE OMX_UseBuffer(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE **ppBuffer, OMX_U32 nPortIndex,
                            OMX_PTR pAppPrivate, OMX_U32 nSizeBytes, OMX_U8 *pBuffer);
OMX_ERRORTYPE OMX_FreeBuffer(OMX_HANDLETYPE hComponent, OMX_U32 nPortIndex, OMX_BUFFERHEADERTYPE *pBuffer);
OMX_ERRORTYPE OMX_EmptyThisBuffer(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE *pBuffer);
OMX_ERRORTYPE OMX_FillThisBuffer(OMX_HANDLETYPE hComponent, OMX_BUFFERHEADERTYPE *pBuffer);

/* Fills nSize and nVersion of a record, as every caller must before passing it. */
#define OMX_INIT_PARAM(p)                                                                                  \
    do {                                                                                                   \
        (p)->nSize = sizeof(*(p));                                                                         \
        (p)->nVersion.nVersion = 0;                                                                        \
        (p)->nVersion.s.nVersionMajor = OMX_VERSION_MAJOR;                                                 \
        (p)->nVersion.s.nVersionMinor = OMX_VERSION_MINOR;                                                 \
    } while (0)

#ifdef __cplusplus
}
#endif

#endif
