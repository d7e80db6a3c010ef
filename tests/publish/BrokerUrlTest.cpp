// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/publish/BrokerUrl.h"
#include "platform/publish/PublishUrl.h"

using publish::parseBrokerUrl;

TEST(BrokerUrl, ParsesGoodUrlsAndExplainsBadOnesInOneLine)
{
    struct Good {
        const char* url;
        const char* host;
        int port;
        const char* user;     // nullptr: none
        const char* password; // nullptr: none
        const char* prefix;
        const char* endpoint;
    };
    const Good good[] = {
        {"mqtt://broker/plant/line1/pump3", "broker", 1883, nullptr, nullptr, "plant/line1/pump3", "broker:1883"},
        {"MQTT://10.0.0.5:1884/a/", "10.0.0.5", 1884, nullptr, nullptr, "a", "10.0.0.5:1884"},
        {"mqtt://quivra:s%40cret%3a1@broker/x", "broker", 1883, "quivra", "s@cret:1", "x", "broker:1883"},
        {"mqtt://u:p@ss@host.lan/x", "host.lan", 1883, "u", "p@ss", "x", "host.lan:1883"},
        {"mqtt://user@broker/x", "broker", 1883, "user", nullptr, "x", "broker:1883"},
        {"mqtt://user:@broker/x", "broker", 1883, "user", "", "x", "broker:1883"},
        {"mqtt://[fd00::5]:8883/x/y", "fd00::5", 8883, nullptr, nullptr, "x/y", "[fd00::5]:8883"},
        {"mqtt://[::1]/x", "::1", 1883, nullptr, nullptr, "x", "[::1]:1883"},
    };
    for (const Good& g : good) {
        SCOPED_TRACE(g.url);
        std::string error;
        auto url = parseBrokerUrl(g.url, error);
        ASSERT_TRUE(url) << error;
        EXPECT_EQ(url->host, g.host);
        EXPECT_EQ(url->port, g.port);
        EXPECT_EQ(url->user.has_value(), g.user != nullptr);
        EXPECT_EQ(url->user.value_or(""), g.user ? g.user : "");
        EXPECT_EQ(url->password.has_value(), g.password != nullptr);
        EXPECT_EQ(url->password.value_or(""), g.password ? g.password : "");
        EXPECT_EQ(url->prefix, g.prefix);
        EXPECT_EQ(url->endpoint(), g.endpoint);
    }

    const std::pair<const char*, const char*> bad[] = {
        {"", "empty"},
        {"http://broker/x", "must start with mqtt://"},
        {"mqtts://broker/x", "TLS"},
        {"mqtt://broker", "needs a topic prefix"},
        {"mqtt://broker/", "needs a topic prefix"},
        {"mqtt:///x", "host name is missing"},
        {"mqtt://bro ker/x", "bad host name"},
        {"mqtt://broker:/x", "port"},
        {"mqtt://broker:0/x", "port must be a number from 1 to 65535"},
        {"mqtt://broker:65536/x", "port must be a number"},
        {"mqtt://broker:+80/x", "port must be a number"},
        {"mqtt://broker:12ab/x", "port must be a number"},
        {"mqtt://broker/a/+/b", "wildcards"},
        {"mqtt://broker/a/#", "wildcards"},
        {"mqtt://broker//a", "empty level"},
        {"mqtt://broker/a//b", "empty level"},
        {"mqtt://fd00::5/x", "brackets"},
        {"mqtt://[fd00::5/x", "missing \"]\""},
        {"mqtt://[zz]/x", "bad IPv6 address"},
        {"mqtt://[::1]x/x", "after the IPv6 address"},
        {"mqtt://us%4ger@broker/x", "percent escape in the user name"},
        {"mqtt://u:p%2@broker/x", "percent escape in the password"},
        {"mqtt://:pw@broker/x", "user name"},
    };
    for (auto [text, why] : bad) {
        SCOPED_TRACE(text);
        std::string error;
        EXPECT_FALSE(parseBrokerUrl(text, error));
        EXPECT_NE(error.find(why), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }

    // Topics MQTT refuses are refused here, not retried at the broker for ever; the line naming
    // the URL stays one short line whatever the URL holds.
    const std::string longest(65535 - std::string("/summary").size(), 'a');
    std::string error;
    EXPECT_TRUE(parseBrokerUrl("mqtt://broker/" + longest, error)) << error;
    EXPECT_TRUE(parseBrokerUrl("mqtt://broker/usine/cha\xc3\xaene/\xe2\x86\x92", error)) << error;
    const std::pair<std::string, const char*> badTopics[] = {
        {"mqtt://broker/" + longest + "a", "the topic prefix is 65528 bytes long; MQTT allows 65527"},
        {"mqtt://broker/" + std::string(80000, 'p'), "MQTT allows 65527"},
        {std::string("mqtt://broker/a\x01b", 17), "control character (at byte 2)"},
        {std::string("mqtt://broker/a\0b", 17), "control character"},
        {"mqtt://broker/a\nb", "control character"},
        {"mqtt://broker/a\x7f", "control character"},
        {"mqtt://broker/a\xc2\x85", "control character"}, // U+0085, a C1 control
        {"mqtt://broker/a\xff", "not valid UTF-8 (at byte 2)"},
        {"mqtt://broker/a\xc0\xaf", "not valid UTF-8"},     // an overlong "/"
        {"mqtt://broker/a\xed\xa0\x80", "not valid UTF-8"}, // a surrogate
    };
    for (const auto& [text, why] : badTopics) {
        SCOPED_TRACE(text.substr(0, 40));
        EXPECT_FALSE(parseBrokerUrl(text, error));
        EXPECT_NE(error.find(why), std::string::npos) << error.substr(0, 300);
        EXPECT_LT(error.size(), 300u);
        EXPECT_TRUE(std::none_of(error.begin(), error.end(), [](char c) { return c >= 0 && c < 0x20; }))
            << error.substr(0, 300);
    }

    // The error goes to a log: it names the URL but never the password.
    EXPECT_FALSE(parseBrokerUrl("mqtt://me:topsecret@broker", error));
    EXPECT_EQ(error.find("topsecret"), std::string::npos) << error;
    EXPECT_NE(error.find("mqtt://me:***@broker"), std::string::npos) << error;
}

TEST(BrokerUrl, InfluxUrlsNameTheWriteEndpointAndPublishUrlsGoByScheme)
{
    std::string error;
    auto influx = publish::parsePublishUrl("influx://quivra:s%40cret@[fd00::7]/plant%20one/", error);
    ASSERT_TRUE(influx && influx->influx && !influx->mqtt) << error;
    EXPECT_EQ(influx->influx->server.user.value_or(""), "quivra");
    EXPECT_EQ(influx->influx->server.password.value_or(""), "s@cret");
    EXPECT_EQ(influx->influx->database, "plant one");
    EXPECT_EQ(influx->influx->writeUrl(), "http://[fd00::7]:8086/write?db=plant%20one&precision=u");
    EXPECT_EQ(influx->influx->where(), "[fd00::7]:8086/plant one");
    auto mqtt = publish::parsePublishUrl("mqtt://broker/x", error);
    ASSERT_TRUE(mqtt && mqtt->mqtt && !mqtt->influx) << error;

    const std::pair<const char*, const char*> bad[] = {
        {"influx://db.lan:8086", "needs a database"},
        {"influx://db.lan/a/b", "one name"},
        {"influx://u:secret@db.lan:0/x", "port must be a number"},
        {"http://db.lan/x", "must start with mqtt:// or influx://"},
    };
    for (const auto& [url, reason] : bad) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(publish::parsePublishUrl(url, error));
        EXPECT_NE(error.find(reason), std::string::npos) << error;
        EXPECT_EQ(error.find("secret"), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}
