/* The classes of configured objects that a configuration file may name, in the order they are
 * registered, each with its property rows. */
#include "proputil.h"
#include "telvo_filter.h"
#include "telvo_sink.h"
#include "telvo_trigger.h"

const TelvoClassData telvoClassesData[] = {
    {COUNTING_FILTER_CLASS, countingFilterConstructor, activateCountingFilter, nullptr,
     countingFilterProperties},
    {DURATION_FILTER_CLASS, durationFilterConstructor, activateDurationFilter, nullptr,
     durationFilterProperties},
    {GATE_FILTER_CLASS, gateFilterConstructor, activateGateFilter, nullptr,
     gateFilterProperties},
    {DTMF_TRIGGER_CLASS, dtmfTriggerConstructor, activateDtmfTrigger, nullptr,
     dtmfTriggerProperties},
    {TIME_TRIGGER_CLASS, timeTriggerConstructor, activateTimeTrigger, nullptr,
     timeTriggerProperties},
    {MESSAGE_TRIGGER_CLASS, messageTriggerConstructor, activateMessageTrigger, nullptr,
     messageTriggerProperties},
    {LOGGING_SINK_CLASS, loggingSinkConstructor, activateLoggingSink, nullptr, loggingSinkProperties},
    {MESSAGE_QUEUE_SINK_CLASS, messageQueueSinkConstructor, activateMessageQueueSink, nullptr, messageQueueSinkProperties},
    {MESSAGE_QUEUE_FLUSHER_SINK_CLASS, messageQueueFlusherSinkConstructor, activateMessageQueueFlusherSink, nullptr,
     messageQueueFlusherSinkProperties},
    {CONFIGURATION_LOADER_SINK_CLASS, configurationLoaderSinkConstructor, activateConfigurationLoaderSink, nullptr,
     configurationLoaderSinkProperties},
    {SHUTDOWN_TELVO_EVENT_DISPATCHER_SINK_CLASS, shutdownTelvoEventDispatcherSinkConstructor,
     activateShutdownTelvoEventDispatcherSink, nullptr, shutdownTelvoEventDispatcherSinkProperties},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
