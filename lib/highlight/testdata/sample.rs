//! A crate.
use std::collections::HashMap;

/// A point.
#[derive(Debug, Clone)]
pub struct Point<'a> {
    x: i32,
    name: &'a str,
}

impl<'a> Point<'a> {
    pub fn new(x: i32, name: &'a str) -> Self {
        Self { x, name }
    }
}

fn main() {
    let mut m: HashMap<String, u8> = HashMap::new();
    m.insert("k".to_string(), b'a');
    let p = Point::new(0x10, "p");
    match p.x {
        0..=9 => println!("small {:?}", p),
        _ if p.x > 100 => unreachable!(),
        _ => {}
    }
    let c = 'c';
    let r = r"raw";
    if let Some(v) = m.get("k") { return; }
}
