#!/usr/bin/env python3
"""Every operation of the reference service through zeep, a SOAP client written elsewhere.

Starts veloqua-service (path in argv[1]) on a loopback port over a throw-away SQLite file
seeded with loopback sites, reads its description with zeep and calls all 18 operations,
checking each answer.
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import time

import zeep


def rows(result):
    """The rows of a DataSet answer, read through the inline schema zeep found in it, as
    dictionaries of texts."""
    assert result.schema is not None, "no inline schema"
    diffgram = result._value_1
    found = []
    if diffgram is None:
        return found
    for item in diffgram._value_1 or []:
        table = item["Table"]
        found.append({key: None if table[key] is None else str(table[key]) for key in table})
    return found


def main():
    service = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        seed = os.path.join(folder, "seed.json")
        with open(seed, "w") as f:
            json.dump({"sites": ["http://127.0.0.1:9/a", "http://127.0.0.1:9/b"], "isps": ["ISP one", "ISP two"],
                       "connectionTypes": ["DSL", "Cable"]}, f)
        log = open(os.path.join(folder, "service.log"), "w+")
        process = subprocess.Popen([service, "--listen", "127.0.0.1:0", "--database", os.path.join(folder, "db.sqlite"),
                                    "--seed", seed], stdout=log, stderr=log)
        try:
            port = None
            for _ in range(200):
                log.seek(0)
                m = re.search(r"listening on http://127\.0\.0\.1:(\d+)/", log.read())
                if m:
                    port = int(m.group(1))
                    break
                time.sleep(0.05)
            if port is None:
                log.seek(0)
                sys.exit("the service did not start: " + log.read())

            client = zeep.Client("http://127.0.0.1:%d/Veloqua/wsVeloqua.asmx?wsdl" % port)
            s = client.service
            called = set()

            def call(name, *args):
                called.add(name)
                return getattr(s, name)(*args)

            assert call("GetIPAddress") == "127.0.0.1"
            sites = rows(call("GetSites"))
            assert [r["vcUrl"] for r in sites] == ["http://127.0.0.1:9/a", "http://127.0.0.1:9/b"], sites
            assert sites[0]["iSiteId"] == "1"
            isps = rows(call("GetISPs"))
            assert [r["vcISPName"] for r in isps] == ["ISP one", "ISP two"], isps
            types = rows(call("GetConnectionTypes"))
            assert [r["vcConnectionType"] for r in types] == ["DSL", "Cable"], types
            for name in ("GetLastUpdatedISPs", "GetLastUpdatedConnectionTypes", "GetLastUpdatedSites"):
                assert call(name).year >= 2024

            user = call("SaveUser", "x86_64", "2400", "Linux", "6.1", "Maker", "Model")
            assert user > 0
            profile = call("SaveProfile", 0, user, "00-11-22-33-44-55", "Home", "127.0.0.1", 1, "02134", "MA",
                           "UNITED STATES", 300, "Satisfied", "10 Mbps", 1)
            assert profile > 0
            assert call("SaveProfile", profile, user, "00-11-22-33-44-55", "Home", "127.0.0.1", 2, "02134", "MA",
                        "UNITED STATES", 300, "Satisfied", "10 Mbps", 2) == profile
            run = call("InsertVeloqua", profile, 5000, "8589934592", "4294967296", "1099511627776")
            assert run > 0
            assert call("InsertTestResults", run, 1500, 250000, 1) > 0

            assert call("GetMyAvgVeloqua", profile, "anytime") == 5000
            assert call("GetAvgVeloqua", profile, "world", "anytime") == 5000
            mine = rows(call("GetMyVeloquaByDate", profile, "day"))
            assert any(r.get("iVeloqua") == "5000" for r in mine), mine
            for name in ("GetVeloquaByISPDate", "GetVeloquaByConnDate"):
                table = rows(call(name, profile, "week", "world"))
                assert any("5000" in r.values() for r in table), (name, table)
            by_state = rows(call("GetAvgVeloquaByState", profile, "country"))
            assert any("5000" in r.values() for r in by_state), by_state
            by_isp = rows(call("GetAvgVeloquaByISP", profile, "world"))
            assert any("5000" in r.values() for r in by_isp), by_isp

            # A fault reaches zeep as a fault.
            try:
                call("SaveProfile", profile, user + 1000, "", "x", "", 1, "", "", "", 0, "", "", 1)
                raise AssertionError("no fault for an unknown user")
            except zeep.exceptions.Fault as fault:
                assert "Unknown user" in fault.message, fault.message

            operations = {op for op in client.wsdl.services["Service1"].ports["Service1Soap"].binding._operations}
            assert called == operations and len(called) == 18, sorted(operations - called)
            print("zeep %s called all %d operations" % (zeep.__version__, len(called)))
        finally:
            process.terminate()
            process.wait(20)


if __name__ == "__main__":
    main()
