#pragma once

// The local time zone (TZ) set for one test, and the one before it back afterwards, so that
// clock-time labels come out the same on every machine.

#include <cstdlib>
#include <ctime>
#include <string>

class LocalZone
{
public:
    explicit LocalZone(const char *tz)
    {
        if (const char *old = std::getenv("TZ")) {
            m_old = old;
            m_had = true;
        }
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~LocalZone()
    {
        if (m_had)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    LocalZone(const LocalZone &) = delete;
    LocalZone &operator=(const LocalZone &) = delete;

private:
    std::string m_old;
    bool m_had = false;
};
