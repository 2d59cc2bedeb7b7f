/* The classes of configured objects that a configuration file may name, in the order they are
 * registered, each with its property rows. */
#include "proputil.h"
#include "telvo_filter.h"
#include "telvo_sink.h"
#include "telvo_trigger.h"

const TelvoClassData telvoClassesData[] = {
    {"com.telvo.rova.cueBroker.Filter.CountingFilter", countingFilterConstructor, activateCountingFilter, nullptr,
     countingFilterProperties},
    {"com.telvo.rova.cueBroker.Filter.DurationFilter", durationFilterConstructor, activateDurationFilter, nullptr,
     durationFilterProperties},
    {"com.telvo.rova.cueBroker.Filter.GateFilter", gateFilterConstructor, activateGateFilter, nullptr,
     gateFilterProperties},
    {"com.telvo.rova.cueBroker.Trigger.DtmfTrigger", dtmfTriggerConstructor, activateDtmfTrigger, nullptr,
     dtmfTriggerProperties},
    {"com.telvo.rova.cueBroker.Trigger.TimeTrigger", timeTriggerConstructor, activateTimeTrigger, nullptr,
     timeTriggerProperties},
    {"com.telvo.rova.cueBroker.Trigger.MessageTrigger", messageTriggerConstructor, activateMessageTrigger, nullptr,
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
