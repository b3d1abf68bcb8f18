# Reads a metrics page in Prometheus' text format on stdin with the Prometheus client's own
# parser, and writes its samples as JSON: [{"family", "type", "name", "labels", "value"}].
# A page the parser refuses exits 1 with its error.
import json
import sys

from prometheus_client.parser import text_string_to_metric_families

try:
    samples = []
    for family in text_string_to_metric_families(sys.stdin.read()):
        for s in family.samples:
            samples.append({"family": family.name, "type": family.type, "name": s.name,
                            "labels": s.labels, "value": s.value})
except Exception as error:  # the parser's own ValueError, and anything else it raises
    print("unparsable: %s" % error)
    sys.exit(1)
print(json.dumps(samples))
