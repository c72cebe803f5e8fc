"""drawlink's eleven scenarios written with the Python module, run against drawhost as drawlink's own
end-to-end case runs them (same input lines, same answers, same order, one drawing): drawhost's call
log must come out exactly as drawlink's (tests/e2e/attached.trace.jsonl: member, invoke kind, every
argument's kind and value, write-backs, results and errors), and after every scenario the host serves
exactly the objects it served before it."""

import math

import drawlink
from conftest import ROOT, served_objects

from drawlink import Array, ByRef, Missing, point

import json

EXPECTED_TRACE = ROOT / "tests/e2e/attached.trace.jsonl"
SET_NAME = "TestSelSet"


# --- the scenarios, as drawlink's handlers do them: every chain starts again at the application --------


def utility(app):
    return app.ActiveDocument.Utility


def add_line(app, start, end):
    app.ActiveDocument.ModelSpace.AddLine(ByRef(start), ByRef(end))


def prompt(app, ui):
    utility(app).Prompt("Press any key...")
    app.Update()


def get_point(app, ui):
    first = utility(app).GetPoint(Missing, "Укажите первую точку: ")
    second = utility(app).GetPoint(ByRef(first), "Укажите вторую точку: ")
    add_line(app, first, second)


def get_corner(app, ui):
    first = utility(app).GetPoint(Missing, "Укажите первый угол: ")
    second = utility(app).GetCorner(ByRef(first), "Укажите второй угол: ")
    third = point(first[0], second[1], 0)
    fourth = point(second[0], first[1], 0)
    for start, end in ((first, third), (third, second), (second, fourth), (fourth, first)):
        add_line(app, start, end)


def get_angle(app, ui):
    angle = utility(app).GetAngle(Missing, "Укажите значение угла: ")
    ui.show(f"Задан угол {math.degrees(angle):.2f} градусов")


def get_distance(app, ui):
    distance = utility(app).GetDistance(Missing, "Select first point: ")
    utility(app).Prompt(f"Distance = {distance:.2f}")


def get_integer(app, ui):
    number = utility(app).GetInteger("Введите целое число <-32768...32767>: ")
    narrowed = (number + 2**15) % 2**16 - 2**15
    utility(app).Prompt(f"Число = {narrowed}")


def get_entity(app, ui):
    picked = ByRef(None, drawlink.DISPATCH)
    pick_point = ByRef()
    while highlight_and_ask(app, picked, pick_point):
        pass


def highlight_and_ask(app, picked, pick_point):
    try:
        utility(app).GetEntity(picked, pick_point, "Выделите объект ")
        entity = picked.value
        saved = int(entity.Color)
    except drawlink.Error:
        return False
    go_on = True
    try:
        entity.Color = 1
        entity.Update()
        utility(app).InitializeUserInput(128, "Yes No")
        name = drawlink.read(entity.EntityName)
        answer = utility(app).GetKeyword(f"Тип объекта: {name}. Продолжить? (<Yes>/No): ")
        go_on = answer != "No"
    except drawlink.Error:
        go_on = False
    try:
        entity.Color = ByRef(saved, drawlink.I4)
        entity.Update()
    except drawlink.Error:
        return False
    return go_on


def working_set(app):
    try:
        return app.ActiveDocument.SelectionSets.Add(SET_NAME)
    except drawlink.Error:
        pass  # the name is taken: replace that set
    app.ActiveDocument.SelectionSets.Item(SET_NAME).Delete()
    return app.ActiveDocument.SelectionSets.Add(SET_NAME)


def select_on_screen(app, ui):
    s = working_set(app)
    types = Array([-4, 0, 0, -4], drawlink.I2)
    data = Array(["<or", "Arc", "Circle", "or>"], drawlink.VARIANT)
    s.SelectOnScreen(ByRef(types), ByRef(data))


def select_on_screen_all(app, ui):
    s = working_set(app)
    s.SelectOnScreen(Missing)
    ui.show(f"Выбрано {int(s.Count)} объекта(-ов)")
    s.RemoveItems(ByRef(Array([s.Item(0)], drawlink.DISPATCH)))
    ui.show(f"Осталось в наборе {int(s.Count)} объекта(-ов)")


def select_at_point(app, ui):
    s = working_set(app)
    s.SelectAtPoint(point(50, 50, 0))
    name = drawlink.read(s.Item(0).ObjectName)
    if ui.ask(f"Удалить объект {name}?"):
        s.Erase()


def select_by_polygon(mode):
    def scenario(app, ui):
        s = working_set(app)
        outline = Array([0, 0, 0, 100, 0, 0, 100, 100, 0, 0, 100, 0], drawlink.R8)
        s.SelectByPolygon(ByRef(mode, drawlink.I4), ByRef(outline))
        if ui.ask(f"Удалить {int(s.Count)} объекта(ов)?"):
            s.Erase()

    return scenario


class Boxes:
    """Stands in for drawlink's boxes: records what is shown and answers questions from a list."""

    def __init__(self, answers):
        self.answers = list(answers)
        self.shown = []

    def show(self, text):
        self.shown.append(text)

    def ask(self, question):
        self.shown.append(question)
        return self.answers.pop(0) == "Yes"


# (step, scenario, input lines for the host, box answers, texts shown, the escaping error's text):
# drawlink's end-to-end Attached case, click by click.
STEPS = [
    ("prompt", prompt, [], [], [], None),
    ("get point", get_point, ["10,20", "60,45"], [], [], None),
    ("get corner", get_corner, ["0,0", "10,5"], [], [], None),
    ("get angle", get_angle, ["90"], [], ["Задан угол 90.00 градусов"], None),
    ("get distance", get_distance, ["2.5"], [], [], None),
    ("get integer", get_integer, ["-5"], [], [], None),
    ("get entity, yes then no", get_entity, ["50,50", "Yes", "50,50", "No"], [], [], None),
    ("get entity, cancelled", get_entity, ["^C"], [], [], None),
    ("get angle after the cancel", get_angle, ["180"], [], ["Задан угол 180.00 градусов"], None),
    ("select on screen, filtered", select_on_screen, ["ALL", ""], [], [], None),
    ("select on screen, all", select_on_screen_all, ["ALL", ""], [],
     ["Выбрано 22 объекта(-ов)", "Осталось в наборе 21 объекта(-ов)"], None),
    ("select at point, no", select_at_point, [], ["No"], ["Удалить объект AcDbLine?"], None),
    ("select at point, yes", select_at_point, [], ["Yes"], ["Удалить объект AcDbLine?"], None),
    ("select at point, nothing there", select_at_point, [], [], [],
     "Item: index 0 is out of range; the set is empty"),
    ("select by fence, no", select_by_polygon(2), [], ["No"], ["Удалить 8 объекта(ов)?"], None),
    ("select by window polygon, no", select_by_polygon(6), [], ["No"], ["Удалить 10 объекта(ов)?"], None),
    ("select by crossing polygon, yes", select_by_polygon(7), [], ["Yes"], ["Удалить 17 объекта(ов)?"], None),
]


def run_step(app, host, scenario, lines, answers):
    host.enqueue(*lines)
    boxes = Boxes(answers)
    failure = None
    try:
        scenario(app, boxes)
    except drawlink.Error as e:
        # Only the fields are kept: the traceback would keep the scenario's objects alive.
        failure = (e.message, e.status, e.source, e.scode)
    return boxes, failure


def test_the_eleven_scenarios_send_what_drawlink_sends_and_release_everything(host):
    app = drawlink.attach("AutoCAD.Application")
    baseline = served_objects(app)
    assert len(baseline) == 1, "the application object alone"
    for step, scenario, lines, answers, shown, error in STEPS:
        boxes, failure = run_step(app, host, scenario, lines, answers)
        if error is None:
            assert failure is None, step
        else:
            assert failure == (error, 0x80020009, "drawhost", 0x80070057), step
        assert boxes.shown == shown, step
        assert boxes.answers == [], f"{step}: a question was not asked"
        assert served_objects(app) == baseline, f"{step} left objects behind"
    expected = [json.loads(line) for line in open(EXPECTED_TRACE, encoding="utf-8")]
    records = host.records()
    assert len(records) == len(expected)
    for got, want in zip(records, expected):
        assert got == want, f"call {want['seq']} ({want['member']})"
    drawlink.close(app)
