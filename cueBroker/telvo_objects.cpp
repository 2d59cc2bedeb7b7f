#include "telvo_objects.h"

#include "telvogel.h"
#include "twister.h"

TelvoTime telvoTimeFromNow(int32_t milliseconds)
{
    TelvoTime now = readTelvoRealTimeClock();
    if (milliseconds >= 0) {
        TelvoTime delta = {milliseconds / 1000, (milliseconds % 1000) * 1000000};
        return incrementTime(now, delta);
    }
    int32_t m = -milliseconds;
    TelvoTime delta = {m / 1000, (m % 1000) * 1000000};
    return decrementTime(now, delta);
}

TelvoTime getDefaultFilterOrTriggerStartTime(void)
{
    return telvoTimeFromNow(512 + (int32_t)(telvoRandom() % 256u));
}

TelvoTime getFilterTriggerSinkJiffy(void)
{
    return telvoTimeFromNow(744 + (int32_t)(telvoRandom() % 256u));
}
