"""The main road of vurn_dravnik, as far as it is built."""
import vurn_dravnik as vd

print("vurn_dravnik classes:", ", ".join(vd.__all__))
h = vd.Gate.from_name("h")
cx = vd.Gate.from_name("cx")
print("instructions:", h(0), cx(0, 1))
